/* The Kotlin binding's JNI fast path: one JNI call makes a whole library call
 * whose arguments are all ByteBuffers and whose result is a ByteBuffer. The
 * argument bytes come from one Java array (split at the given ends), each is
 * copied into a library buffer, the handle is cloned for a method, the export
 * is called, the result is copied into a Java array and released here. Every
 * failure is handed back as the library's message bytes, so the Kotlin side
 * throws what its JNA path throws. Only the C ABI's exports are called: the
 * buffer exports directly, the operation and the clone through the addresses
 * the binding looked up by name. Keeps no state between calls. */
#include <jni.h>
#include <stdint.h>

#include "orvane_core.h"

/* Results of call() below zero (see Jni.kt): a failure whose message bytes are
 * in spill[0], and a clone that returned no handle. */
#define FAILED (-1)
#define NO_HANDLE (-2)
#define MAX_ARGS 4
/* The binding keeps result arrays up to this size (KEPT_BYTES in Frame.kt). */
#define KEPT_BYTES 65536
/* Checked by the binding before the first call, so it never runs a mismatched shim. */
#define SHIM_VERSION 1

typedef void* (*clone_fn)(void*, CallStatus*);
typedef ByteBuffer (*method0)(void*, CallStatus*);
typedef ByteBuffer (*method1)(void*, ByteBuffer, CallStatus*);
typedef ByteBuffer (*method2)(void*, ByteBuffer, ByteBuffer, CallStatus*);
typedef ByteBuffer (*method3)(void*, ByteBuffer, ByteBuffer, ByteBuffer, CallStatus*);
typedef ByteBuffer (*method4)(void*, ByteBuffer, ByteBuffer, ByteBuffer, ByteBuffer, CallStatus*);
typedef ByteBuffer (*function1)(ByteBuffer, CallStatus*);
typedef ByteBuffer (*function2)(ByteBuffer, ByteBuffer, CallStatus*);
typedef ByteBuffer (*function3)(ByteBuffer, ByteBuffer, ByteBuffer, CallStatus*);
typedef ByteBuffer (*function4)(ByteBuffer, ByteBuffer, ByteBuffer, ByteBuffer, CallStatus*);

static void release(ByteBuffer buf) {
    CallStatus s = {0, {0, 0, 0}};
    ffi_orvane_core_bytebuffer_free(buf, &s);
    if (s.code != 0) {
        CallStatus ignored = {0, {0, 0, 0}};
        ffi_orvane_core_bytebuffer_free(s.error_buf, &ignored);
    }
}

/* A new Java array of the buffer's bytes (null with an exception pending when
 * the JVM has no memory). */
static jbyteArray array_of(JNIEnv* env, ByteBuffer buf, jsize size) {
    jbyteArray a = (*env)->NewByteArray(env, size);
    if (a != NULL && buf.len > 0) {
        (*env)->SetByteArrayRegion(env, a, 0, (jsize)buf.len, (const jbyte*)buf.data);
    }
    return a;
}

/* The failure in `s`: its message into spill[0], the message buffer released. */
static jint failed(JNIEnv* env, CallStatus* s, jobjectArray spill) {
    ByteBuffer message = s->error_buf;
    jbyteArray a = array_of(env, message, (jsize)message.len);
    if (a != NULL) (*env)->SetObjectArrayElement(env, spill, 0, a);
    release(message);
    return FAILED;
}

static ByteBuffer invoke(jlong fn, void* handle, int count, const ByteBuffer* a, CallStatus* s) {
    intptr_t f = (intptr_t)fn;
    if (handle != NULL) {
        switch (count) {
            case 0:
                return ((method0)f)(handle, s);
            case 1:
                return ((method1)f)(handle, a[0], s);
            case 2:
                return ((method2)f)(handle, a[0], a[1], s);
            case 3:
                return ((method3)f)(handle, a[0], a[1], a[2], s);
            default:
                return ((method4)f)(handle, a[0], a[1], a[2], a[3], s);
        }
    }
    switch (count) {
        case 1:
            return ((function1)f)(a[0], s);
        case 2:
            return ((function2)f)(a[0], a[1], s);
        case 3:
            return ((function3)f)(a[0], a[1], a[2], s);
        default:
            return ((function4)f)(a[0], a[1], a[2], a[3], s);
    }
}

JNIEXPORT jint JNICALL Java_orvane_core_Jni_version(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    return SHIM_VERSION;
}

/* Calls the export at `fn` with `count` ByteBuffers holding args[0, end0),
 * args[end0, end1), ... and, when `clone` is not 0, first a clone of `handle`
 * made by the export at `clone`. Returns the result's length, its bytes in
 * `out` when they fit and otherwise in a new array in spill[0]; or FAILED, or
 * NO_HANDLE. The arguments are released on every path that does not reach
 * the export (which consumes them), and so is the result. */
JNIEXPORT jint JNICALL Java_orvane_core_Jni_call(JNIEnv* env, jclass cls, jlong fn, jlong clone,
                                                 jlong handle, jbyteArray args, jint count,
                                                 jint end0, jint end1, jint end2, jint end3,
                                                 jbyteArray out, jobjectArray spill) {
    (void)cls;
    const jint ends[MAX_ARGS] = {end0, end1, end2, end3};
    jsize size = (*env)->GetArrayLength(env, args);
    jint start = 0;
    if (count < (clone != 0 ? 0 : 1) || count > MAX_ARGS) start = -1;
    for (jint i = 0; start >= 0 && i < count; i++)
        start = ends[i] < start || ends[i] > size ? -1 : ends[i];
    if (start < 0) {
        jclass e = (*env)->FindClass(env, "java/lang/IllegalArgumentException");
        if (e != NULL) (*env)->ThrowNew(env, e, "argument ends out of order or out of range");
        return FAILED;
    }

    CallStatus s = {0, {0, 0, 0}};
    ByteBuffer a[MAX_ARGS];
    jint made = 0;
    jbyte* bytes = (*env)->GetPrimitiveArrayCritical(env, args, NULL);
    if (bytes == NULL) return FAILED; /* OutOfMemoryError pending */
    for (start = 0; made < count; made++) {
        BorrowedBytes b = {ends[made] - start, (const uint8_t*)bytes + start};
        a[made] = ffi_orvane_core_bytebuffer_from_bytes(b, &s);
        if (s.code != 0) break;
        start = ends[made];
    }
    (*env)->ReleasePrimitiveArrayCritical(env, args, bytes, JNI_ABORT);

    void* target = NULL;
    if (s.code == 0 && clone != 0) {
        target = ((clone_fn)(intptr_t)clone)((void*)(intptr_t)handle, &s);
        if (s.code == 0 && target == NULL) {
            for (jint i = 0; i < made; i++)
                release(a[i]);
            return NO_HANDLE;
        }
    }
    if (s.code != 0) {
        for (jint i = 0; i < made; i++)
            release(a[i]);
        return failed(env, &s, spill);
    }

    ByteBuffer result = invoke(fn, target, count, a, &s);
    if (s.code != 0) {
        release(result);
        return failed(env, &s, spill);
    }
    if (result.len > (uint64_t)INT32_MAX) {
        release(result);
        jclass e = (*env)->FindClass(env, "java/lang/OutOfMemoryError");
        if (e != NULL) (*env)->ThrowNew(env, e, "a result of more than 2^31 - 1 bytes");
        return FAILED;
    }
    jint n = (jint)result.len;
    jsize room = (*env)->GetArrayLength(env, out);
    if (n <= room) {
        if (n > 0) (*env)->SetByteArrayRegion(env, out, 0, n, (const jbyte*)result.data);
    } else {
        /* Grows by doubling up to the size the binding keeps, exactly beyond it. */
        jsize grown = room > KEPT_BYTES / 2 ? KEPT_BYTES : 2 * room;
        jbyteArray a2 = array_of(env, result, n > KEPT_BYTES || n > grown ? n : grown);
        if (a2 != NULL) (*env)->SetObjectArrayElement(env, spill, 0, a2);
    }
    release(result);
    return n;
}
