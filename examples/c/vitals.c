/* A complete C host of liborvane_core: creates a session for heart and
 * respiratory rate, streams 20 s of a synthetic pulse (72 beats per minute)
 * and breathing (15 breaths per minute) waveform at 30 frames per second in
 * one-second batches, and prints the vitals the session returns.
 *
 * Every record crosses the C ABI as big-endian bytes in a ByteBuffer: the
 * small writer and reader below encode the SessionConfig and SessionInput and
 * decode the SessionResult. Exit status 0 when the final heart rate is within
 * 2 beats per minute of 72. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <orvane_core.h>

#define FPS 30
#define SECONDS 20
#define PI 3.14159265358979

/* ---- Encoding: a growing byte array ---- */

typedef struct {
    uint8_t* data;
    size_t len;
    size_t cap;
} Writer;

static void put_bytes(Writer* w, const void* bytes, size_t n) {
    if (w->len + n > w->cap) {
        size_t cap = w->cap ? w->cap * 2 : 256;
        while (cap < w->len + n)
            cap *= 2;
        w->data = realloc(w->data, cap);
        if (!w->data) {
            fprintf(stderr, "out of memory\n");
            exit(1);
        }
        w->cap = cap;
    }
    memcpy(w->data + w->len, bytes, n);
    w->len += n;
}

static void put_u8(Writer* w, uint8_t v) {
    put_bytes(w, &v, 1);
}

static void put_u32(Writer* w, uint32_t v) {
    uint8_t b[4];
    for (int k = 0; k < 4; ++k)
        b[k] = (uint8_t)(v >> (24 - 8 * k));
    put_bytes(w, b, 4);
}

static void put_u64(Writer* w, uint64_t v) {
    uint8_t b[8];
    for (int k = 0; k < 8; ++k)
        b[k] = (uint8_t)(v >> (56 - 8 * k));
    put_bytes(w, b, 8);
}

static void put_f32(Writer* w, float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    put_u32(w, u);
}

static void put_f64(Writer* w, double v) {
    uint64_t u;
    memcpy(&u, &v, 8);
    put_u64(w, u);
}

/* A string inside a record: i32 byte count, then UTF-8 bytes. */
static void put_str(Writer* w, const char* s) {
    size_t n = strlen(s);
    put_u32(w, (uint32_t)n);
    put_bytes(w, s, n);
}

/* Hands the bytes to the library as a ByteBuffer (the call that takes it owns it). */
static ByteBuffer to_buffer(Writer* w) {
    CallStatus status = {0, {0, 0, NULL}};
    BorrowedBytes view = {(int32_t)w->len, w->data};
    ByteBuffer buf = ffi_orvane_core_bytebuffer_from_bytes(view, &status);
    free(w->data);
    w->data = NULL;
    w->len = w->cap = 0;
    return buf;
}

/* ---- Decoding: a cursor over a returned ByteBuffer ---- */

typedef struct {
    const uint8_t* data;
    uint64_t len;
    uint64_t pos;
    int failed;
} Reader;

static const uint8_t* take(Reader* r, uint64_t n) {
    if (r->failed || r->len - r->pos < n) {
        r->failed = 1;
        return NULL;
    }
    r->pos += n;
    return r->data + r->pos - n;
}

static uint32_t get_u32(Reader* r) {
    const uint8_t* b = take(r, 4);
    uint32_t v = 0;
    if (b)
        for (int k = 0; k < 4; ++k)
            v = (v << 8) | b[k];
    return v;
}

static float get_f32(Reader* r) {
    uint32_t u = get_u32(r);
    float v;
    memcpy(&v, &u, 4);
    return v;
}

static void skip(Reader* r, uint64_t n) {
    take(r, n);
}

/* Copies a string into out (truncated to size - 1 bytes). */
static void get_str(Reader* r, char* out, size_t size) {
    uint32_t n = get_u32(r);
    const uint8_t* b = take(r, n);
    size_t m = n < size - 1 ? n : size - 1;
    if (b) memcpy(out, b, m);
    out[b ? m : 0] = '\0';
}

static void skip_str(Reader* r) {
    skip(r, get_u32(r));
}

/* A WaveformResult: two f32 sequences, unit, note. */
static void skip_waveform(Reader* r) {
    skip(r, 4 * (uint64_t)get_u32(r));
    skip(r, 4 * (uint64_t)get_u32(r));
    skip_str(r);
    skip_str(r);
}

/* ---- The program ---- */

static ByteBuffer session_config(void) {
    Writer w = {0};
    put_str(&w, "example-model"); /* model_name */
    put_u32(&w, 2);               /* supported_vitals: 2 strings */
    put_str(&w, "heart_rate");
    put_str(&w, "respiratory_rate");
    put_u8(&w, 0);           /* return_waveforms: absent */
    put_f32(&w, (float)FPS); /* fps_target */
    put_u64(&w, 40);         /* input_size */
    put_u64(&w, 4);          /* n_inputs */
    put_str(&w, "face");     /* roi_method */
    put_u8(&w, 0);           /* estimate_rolling_vitals: absent */
    return to_buffer(&w);
}

/* One SessionInput with frames first .. first + count - 1. */
static ByteBuffer session_input(int first, int count) {
    Writer w = {0};
    put_u8(&w, 0);  /* face: absent */
    put_u32(&w, 2); /* signals: 2 entries */
    put_str(&w, "ppg");
    put_u32(&w, (uint32_t)count);
    for (int i = first; i < first + count; ++i)
        put_f32(&w, (float)sin(2 * PI * 1.2 * i / FPS));
    put_u32(&w, (uint32_t)count);
    for (int i = 0; i < count; ++i)
        put_f32(&w, 0.9f);
    put_str(&w, "resp");
    put_u32(&w, (uint32_t)count);
    for (int i = first; i < first + count; ++i)
        put_f32(&w, (float)sin(2 * PI * 0.25 * i / FPS));
    put_u32(&w, (uint32_t)count);
    for (int i = 0; i < count; ++i)
        put_f32(&w, 0.9f);
    put_u32(&w, (uint32_t)count); /* timestamp */
    for (int i = first; i < first + count; ++i)
        put_f64(&w, (double)i / FPS);
    return to_buffer(&w);
}

static ByteBuffer incremental_mode(void) {
    Writer w = {0};
    put_u32(&w, 1); /* WaveformMode::Incremental */
    return to_buffer(&w);
}

/* Reads the vitals of an encoded SessionResult; returns the heart rate (0 when absent). */
static float print_vitals(const ByteBuffer* result, double t) {
    Reader r = {result->data, result->len, 0, 0};
    float heart_rate = 0.0f;
    skip(&r, 8 * (uint64_t)get_u32(&r)); /* timestamp */
    {
        const uint8_t* tag = take(&r, 1); /* face: optional FaceResult */
        if (tag && *tag == 1) {
            uint32_t rows = get_u32(&r);
            for (uint32_t i = 0; i < rows && !r.failed; ++i)
                skip(&r, 4 * (uint64_t)get_u32(&r));
            skip(&r, 4 * (uint64_t)get_u32(&r));
            tag = take(&r, 1);
            if (tag && *tag == 1) skip_str(&r);
        }
    }
    {
        uint32_t n = get_u32(&r); /* waveforms */
        for (uint32_t i = 0; i < n && !r.failed; ++i) {
            skip_str(&r);
            skip_waveform(&r);
        }
    }
    printf("%5.1f s ", t);
    {
        uint32_t n = get_u32(&r); /* vitals: id -> VitalResult */
        for (uint32_t i = 0; i < n && !r.failed; ++i) {
            char id[64], unit[32];
            float value, confidence;
            get_str(&r, id, sizeof id);
            value = get_f32(&r);
            confidence = get_f32(&r);
            get_str(&r, unit, sizeof unit);
            skip_str(&r); /* note */
            printf(" %s %.1f %s (confidence %.2f)", id, value, unit, confidence);
            if (strcmp(id, "heart_rate") == 0) heart_rate = value;
        }
    }
    printf("\n");
    if (r.failed) {
        fprintf(stderr, "could not decode the session result\n");
        exit(1);
    }
    return heart_rate;
}

int main(void) {
    CallStatus status = {0, {0, 0, NULL}};
    void* session;
    float heart_rate = 0.0f;

    if (ffi_orvane_core_contract_version() != 26) {
        fprintf(stderr, "unexpected contract version %u\n", ffi_orvane_core_contract_version());
        return 1;
    }
    session = orvane_core_fn_constructor_session_new(session_config(), &status);
    if (status.code != 0) {
        fprintf(stderr, "session_new failed: %.*s\n", (int)status.error_buf.len,
                (const char*)status.error_buf.data);
        ffi_orvane_core_bytebuffer_free(status.error_buf, &status);
        return 1;
    }
    for (int first = 0; first < FPS * SECONDS; first += FPS) {
        /* The method consumes one reference: pass a clone, keep ours. */
        void* ref = orvane_core_fn_clone_session(session, &status);
        ByteBuffer result = orvane_core_fn_method_session_process(ref, session_input(first, FPS),
                                                                  incremental_mode(), &status);
        if (status.code != 0) {
            fprintf(stderr, "process failed: %.*s\n", (int)status.error_buf.len,
                    (const char*)status.error_buf.data);
            ffi_orvane_core_bytebuffer_free(status.error_buf, &status);
            orvane_core_fn_free_session(session, &status);
            return 1;
        }
        heart_rate = print_vitals(&result, (double)(first + FPS - 1) / FPS);
        ffi_orvane_core_bytebuffer_free(result, &status);
    }
    orvane_core_fn_free_session(session, &status);
    if (fabsf(heart_rate - 72.0f) > 2.0f) {
        fprintf(stderr, "heart rate %.1f, expected about 72\n", heart_rate);
        return 1;
    }
    return 0;
}
