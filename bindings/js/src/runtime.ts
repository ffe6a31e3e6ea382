// The generic half of the binding: loading the WebAssembly module, the call
// frame of the C ABI (ByteBuffer arguments and results, CallStatus) through the
// wasm heap, the big-endian value codec, and the handle lifetime of objects.
// The generated module adds one function per type and operation on top.

/** A failure reported by the library (CallStatus code 2), with its text unchanged. */
export class OrvaneError extends Error {
  /** The CallStatus code: 2 for an unexpected failure, 1 for a declared error. */
  readonly code: number;
  constructor(message: string, code = 2) {
    super(message);
    this.name = "OrvaneError";
    this.code = code;
  }
}

/** Options for {@link initRuntime}. */
export interface InitOptions {
  /** The bytes of orvane_core.wasm; read or fetched next to the loader when absent. */
  wasmBinary?: ArrayBuffer | Uint8Array;
  /** Where to fetch orvane_core.wasm from when `wasmBinary` is absent. */
  wasmUrl?: string | URL;
}

/** Heap statistics of the wasm module (dlmalloc's mallinfo). */
export interface HeapStats {
  /** Bytes obtained from the system (the heap's extent). */
  arena: number;
  /** Bytes in allocated blocks. */
  allocated: number;
  /** Size of the linear memory in bytes. */
  memory: number;
}

/** What the binding was generated against: checked against the module at initialisation. */
export interface Contract {
  version: number;
  /** Export of the contract version. */
  versionSymbol: string;
  /** Buffer exports the frame uses. */
  alloc: string;
  free: string;
  /** [checksum export, value] per operation. */
  checksums: ReadonlyArray<readonly [string, number]>;
}

// deno-lint-ignore no-explicit-any
type Fn = (...args: any[]) => any;
interface EmModule {
  [name: string]: unknown;
  asm: { memory: WebAssembly.Memory } & Record<string, unknown>;
}

// The frame block: CallStatus { i8 code; ByteBuffer error_buf }, then the
// result slot and one slot per ByteBuffer argument. ByteBuffer is
// { u64 capacity; u64 len; u8* data }: its fields sit at 0, 8 and 16 whatever
// the alignment of u64, and a pointer is 4 bytes on wasm32. Where error_buf
// starts and how large a ByteBuffer is depend on that alignment; both are
// measured from the module at initialisation (see `FrameLayout.probe`).
const STATUS = 0;
const MAX_BUFFER_ARGS = 16;
const POINTER_SIZE = 4;
// Room for the largest layout: u64 aligned to 8.
const MAX_BB_SIZE = 24;
const MAX_FRAME_SIZE = 8 + 3 * MAX_BB_SIZE + MAX_BB_SIZE * MAX_BUFFER_ARGS;

/** Offsets in the frame block, from the module's own C layout. */
interface FrameLayout {
  /** Size of a ByteBuffer. */
  bb: number;
  /** Offset of CallStatus.error_buf. */
  statusBuf: number;
  /** Offset of the result slot (just past the CallStatus). */
  result: number;
  /** Offset of the first argument slot. */
  args: number;
}

function roundUp(n: number, to: number): number {
  return Math.ceil(n / to) * to;
}

/**
 * Measures the frame layout: releases a ByteBuffer that breaks its invariants
 * (len 1 above capacity 0), which fails and writes a message buffer into the
 * status. Its capacity lands right after `code`, at the alignment of u64: the
 * word at offset 4 holds it when u64 is 4-aligned and is padding (left 0) when
 * it is 8-aligned. The message buffer is released again.
 */
function probeLayout(m: EmModule, contract: Contract, frame: number): FrameLayout {
  const u8 = new Uint8Array(m.asm.memory.buffer);
  u8.fill(0, frame, frame + MAX_FRAME_SIZE);
  const bad = frame + 4 * MAX_BB_SIZE;
  const dv = new DataView(m.asm.memory.buffer);
  dv.setBigUint64(bad + 8, 1n, true);
  const free = m["_" + contract.free] as Fn;
  free(bad, frame + STATUS);
  const view = new DataView(m.asm.memory.buffer);
  const statusBuf = view.getUint32(frame + 4, true) !== 0 ? 4 : 8;
  const capacity = view.getBigUint64(frame + statusBuf, true);
  const len = view.getBigUint64(frame + statusBuf + 8, true);
  if (view.getInt8(frame + STATUS) !== 2 || len === 0n || len > capacity)
    throw new OrvaneError("cannot measure the call frame layout of orvane_core.wasm");
  const bb = roundUp(16 + POINTER_SIZE, statusBuf);
  const result = roundUp(statusBuf + bb, 8);
  const layout = { bb, statusBuf, result, args: result + bb };
  // Release the message: hand a copy of its ByteBuffer back with a cleared status.
  const msg = new Uint8Array(m.asm.memory.buffer);
  msg.copyWithin(bad, frame + statusBuf, frame + statusBuf + bb);
  msg.fill(0, frame, frame + layout.result);
  free(bad, frame + STATUS);
  msg.fill(0, frame, frame + MAX_FRAME_SIZE);
  return layout;
}

const utf8Decoder = new TextDecoder("utf-8", { fatal: true });
const utf8Encoder = new TextEncoder();

/** The loaded module and its call frame. One per JavaScript realm (page, worker, process). */
export class Runtime {
  private readonly m: EmModule;
  private readonly frame: number;
  private readonly layout: FrameLayout;
  private u8: Uint8Array;
  private dv: DataView;
  private readonly fns = new Map<string, Fn>();
  // The buffer exports, called several times per operation.
  private readonly allocFn: Fn;
  private readonly freeFn: Fn;

  constructor(m: EmModule, contract: Contract) {
    this.m = m;
    const frame = (m._malloc as Fn)(MAX_FRAME_SIZE) as number;
    if (!frame) throw new OrvaneError("cannot allocate the call frame in the wasm heap");
    this.frame = frame;
    this.layout = probeLayout(m, contract, frame);
    this.u8 = new Uint8Array(m.asm.memory.buffer);
    this.dv = new DataView(m.asm.memory.buffer);
    this.allocFn = this.fn(contract.alloc);
    this.freeFn = this.fn(contract.free);
  }

  /** An export of the module by its C name. */
  fn(name: string): Fn {
    const known = this.fns.get(name);
    if (known !== undefined) return known;
    const f = this.m["_" + name];
    if (typeof f !== "function") throw new OrvaneError(`orvane_core.wasm does not export ${name}`);
    this.fns.set(name, f as Fn);
    return f as Fn;
  }

  // Views over linear memory, renewed when the memory has grown. Growing
  // detaches the old buffer, and a view of a detached buffer has length 0:
  // checking that is cheaper than fetching the memory's buffer every time.
  private view(): DataView {
    if (this.u8.length === 0) {
      const buf = this.m.asm.memory.buffer;
      this.u8 = new Uint8Array(buf);
      this.dv = new DataView(buf);
    }
    return this.dv;
  }

  // The len field of the ByteBuffer at `at` (below 2^53: it counts bytes of the heap).
  private lenAt(dv: DataView, at: number): number {
    return dv.getUint32(at + 8, true) + dv.getUint32(at + 12, true) * 0x100000000;
  }

  /** Pointer to the CallStatus, reset to code 0 and an empty error buffer. */
  status(): number {
    this.view();
    this.u8.fill(0, this.frame, this.frame + this.layout.result);
    return this.frame + STATUS;
  }

  /** Pointer to the slot a ByteBuffer result is written to. */
  resultSlot(): number {
    return this.frame + this.layout.result;
  }

  /** Pointer to the slot of the i-th ByteBuffer argument. */
  argSlot(i: number): number {
    if (i >= MAX_BUFFER_ARGS) throw new OrvaneError("too many buffer arguments");
    return this.frame + this.layout.args + i * this.layout.bb;
  }

  /**
   * Throws an OrvaneError carrying the status message when the last call
   * failed, after releasing the message buffer.
   */
  check(): void {
    const dv = this.view();
    const code = dv.getInt8(this.frame + STATUS);
    if (code === 0) return;
    const at = this.frame + this.layout.statusBuf;
    let message = "";
    try {
      message = this.readText(at);
    } finally {
      this.release(at);
    }
    throw new OrvaneError(message, code);
  }

  /**
   * Writes `bytes` into a new library-owned buffer and stores the ByteBuffer
   * in argument slot `i`. The buffer belongs to the caller until it is passed
   * to an operation (which consumes it) or released with {@link releaseArgs}.
   */
  lowerArg(i: number, bytes: Uint8Array): number {
    const slot = this.argSlot(i);
    this.allocFn(slot, BigInt(bytes.length), this.status());
    this.check();
    if (bytes.length > 0) {
      const dv = this.view();
      const data = dv.getUint32(slot + 16, true);
      this.u8.set(bytes, data);
    }
    returnWriter(bytes);
    return slot;
  }

  /**
   * Lowers every argument into its slot; when one fails, those already
   * lowered are released before the error is thrown. Returns the slots.
   */
  lowerArgs(bufs: Uint8Array[]): number[] {
    const slots: number[] = [];
    try {
      for (let i = 0; i < bufs.length; ++i) slots.push(this.lowerArg(i, bufs[i]!));
    } catch (e) {
      this.releaseArgs(slots.length);
      throw e;
    }
    return slots;
  }

  /** Releases the buffers in argument slots [0, n) that were not handed to a call. */
  releaseArgs(n: number): void {
    for (let i = 0; i < n; ++i) this.release(this.argSlot(i));
  }

  /** Releases the ByteBuffer stored at `at` (when it owns storage) and clears the slot. */
  release(at: number): void {
    const dv = this.view();
    if (dv.getUint32(at, true) !== 0 || dv.getUint32(at + 4, true) !== 0) {
      // A ByteBuffer passed by value is passed as a pointer to a copy on wasm32;
      // the copy in a spare slot keeps `at` readable for the caller.
      const copy = this.argSlot(MAX_BUFFER_ARGS - 1);
      if (copy !== at) this.u8.copyWithin(copy, at, at + this.layout.bb);
      const status = this.frame + this.layout.result; // the result slot is free by now
      this.u8.fill(0, status, status + this.layout.bb);
      this.freeFn(copy, status);
      // Views are renewed after every call into the module, which may have grown its memory.
      this.view();
    }
    this.u8.fill(0, at, at + this.layout.bb);
  }

  /** Decodes the ByteBuffer result with `read`, then releases it, on every path. */
  liftResult<T>(read: (r: Reader) => T): T {
    const at = this.resultSlot();
    const dv = this.view();
    const len = this.lenAt(dv, at);
    const data = dv.getUint32(at + 16, true);
    // Move the slot where `release` finds it: it reuses the result slot.
    // Reading calls nothing in the module, so the held copy stays as it is.
    const held = this.argSlot(MAX_BUFFER_ARGS - 2);
    this.u8.copyWithin(held, at, at + this.layout.bb);
    try {
      const r = new Reader(dv, data, len, this.u8);
      const value = read(r);
      r.finish();
      return value;
    } finally {
      this.release(held);
    }
  }

  /** Releases a ByteBuffer result without reading it (after a failed call). */
  dropResult(): void {
    const at = this.resultSlot();
    const held = this.argSlot(MAX_BUFFER_ARGS - 2);
    this.view();
    this.u8.copyWithin(held, at, at + this.layout.bb);
    this.release(held);
  }

  private readText(at: number): string {
    const dv = this.view();
    const len = this.lenAt(dv, at);
    const data = dv.getUint32(at + 16, true);
    if (len === 0) return "";
    return utf8Decoder.decode(this.u8.subarray(data, data + len));
  }

  /** Heap statistics, for leak checks. */
  heapStats(): HeapStats {
    // struct mallinfo is ten ints; arena is the first, uordblks the eighth.
    const out = this.frame + this.layout.args;
    (this.m._mallinfo as Fn)(out);
    const dv = this.view();
    const stats = {
      arena: dv.getUint32(out, true),
      allocated: dv.getUint32(out + 28, true),
      memory: dv.buffer.byteLength,
    };
    this.u8.fill(0, out, out + 40);
    return stats;
  }

  /** Compares the module's contract version and checksums with those expected. */
  checkContract(expected: Contract): void {
    const version = this.fn(expected.versionSymbol)() >>> 0;
    if (version !== expected.version)
      throw new OrvaneError(
        `orvane_core.wasm has contract version ${version}, the binding was generated for ${expected.version}`,
      );
    for (const [name, sum] of expected.checksums) {
      const actual = this.fn(name)() & 0xffff;
      if (actual !== sum)
        throw new OrvaneError(
          `orvane_core.wasm checksum of ${name} is ${actual}, the binding was generated for ${sum}`,
        );
    }
  }
}

let runtime: Runtime | null = null;
let loading: Promise<Runtime> | null = null;

/** The initialised runtime; throws before {@link initRuntime} has finished. */
export function rt(): Runtime {
  if (runtime === null) throw new Error("orvane_core is not initialised: await init() first");
  return runtime;
}

async function defaultBinary(options: InitOptions): Promise<Uint8Array | ArrayBuffer> {
  const url = options.wasmUrl ?? new URL("./orvane_core.wasm", import.meta.url);
  const href = url.toString();
  if (href.startsWith("file:")) {
    const fs = "node:fs/promises";
    const { readFile } = (await import(/* @vite-ignore */ fs)) as {
      readFile: (u: URL) => Promise<Uint8Array>;
    };
    return readFile(new URL(href));
  }
  const response = await fetch(href);
  if (!response.ok) throw new OrvaneError(`cannot load ${href}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

// Contracts already compared with the module: one per generated namespace module.
const checkedContracts = new Set<Contract>();

/**
 * Loads orvane_core.wasm once per realm and checks that it is the library the
 * binding was generated against. Later calls return the same runtime; each
 * generated namespace module's contract is checked on its first call.
 */
export function initRuntime(
  options: InitOptions,
  contract: Contract,
  factory: (opts: object) => Promise<unknown>,
): Promise<Runtime> {
  if (loading === null) {
    loading = (async () => {
      const wasmBinary = options.wasmBinary ?? (await defaultBinary(options));
      const m = (await factory({ wasmBinary })) as EmModule;
      const r = new Runtime(m, contract);
      r.checkContract(contract);
      checkedContracts.add(contract);
      runtime = r;
      return r;
    })();
    loading.catch(() => {
      loading = null;
    });
  }
  return loading.then((r) => {
    if (!checkedContracts.has(contract)) {
      r.checkContract(contract);
      checkedContracts.add(contract);
    }
    return r;
  });
}

// ---------------------------------------------------------------------------
// Value codec: big-endian, as the library encodes records, enumerations,
// optionals, sequences and maps.

// Writers of argument encodings, reused from call to call: those whose bytes
// are waiting to be lowered (by their byte array: a nested call on the same
// runtime from a user getter lowers only its own) and spare ones.
const MAX_SPARE_WRITERS = 16;
const MAX_SPARE_BYTES = 64 * 1024;
const lentWriters = new Map<ArrayBufferLike, Writer>();
const spareWriters: Writer[] = [];

function returnWriter(bytes: Uint8Array): void {
  const w = lentWriters.get(bytes.buffer);
  if (w === undefined) return;
  lentWriters.delete(bytes.buffer);
  if (spareWriters.length < MAX_SPARE_WRITERS && bytes.buffer.byteLength <= MAX_SPARE_BYTES) spareWriters.push(w);
}

/** Appends encoded values to a growing byte array; `what` names the value in errors. */
export class Writer {
  private buf = new Uint8Array(256);
  private dv = new DataView(this.buf.buffer);
  private n = 0;

  private room(k: number): number {
    const at = this.n;
    if (at + k > this.buf.length) {
      let cap = this.buf.length * 2;
      while (cap < at + k) cap *= 2;
      const next = new Uint8Array(cap);
      next.set(this.buf.subarray(0, at));
      this.buf = next;
      this.dv = new DataView(next.buffer);
    }
    this.n = at + k;
    return at;
  }

  bytes(): Uint8Array {
    return this.buf.subarray(0, this.n);
  }

  /** Empties the writer, keeping its storage. */
  reset(): void {
    this.n = 0;
    this.depth = 0;
  }

  // Where the value being written sits below the argument: the fields,
  // indices and map keys entered, kept as they are and turned into text only
  // when a value is refused, so that a call that succeeds builds no strings.
  private readonly steps: (string | number)[] = [];
  private readonly keyed: boolean[] = [];
  private depth = 0;

  /** Enters a field (".name") of the value being written. */
  enter(field: string): void {
    this.push(field, false);
  }
  /** Enters element `i` of a sequence. */
  enterIndex(i: number): void {
    this.push(i, false);
  }
  /** Enters the value of map key `k`. */
  enterKey(k: string): void {
    this.push(k, true);
  }
  /** Leaves what the last enter* entered. */
  leave(): void {
    --this.depth;
  }
  private push(step: string | number, keyed: boolean): void {
    this.steps[this.depth] = step;
    this.keyed[this.depth] = keyed;
    ++this.depth;
  }

  /** The path of the value being written, below the argument named `what`, for error messages. */
  where(what: string, field = ""): string {
    let path = what;
    for (let i = 0; i < this.depth; ++i) {
      const step = this.steps[i]!;
      if (typeof step === "number") path += `[${step}]`;
      else if (this.keyed[i]) path += `[${JSON.stringify(step)}]`;
      else path += step;
    }
    return path + field;
  }

  // Every write takes its position first: room() may swap in a larger buffer,
  // and `this.dv` must be read after that, not before.
  u8(v: number): void {
    const at = this.room(1);
    this.dv.setUint8(at, v);
  }
  i32(v: number): void {
    const at = this.room(4);
    this.dv.setInt32(at, v);
  }
  // `what` names the argument and `field` (".name") the field of the value
  // being written, if it is one; errors give the whole path.
  u32(v: number, what: string, field?: string): void {
    if (!isU32(v)) checkU32(v, this.where(what, field));
    const at = this.room(4);
    this.dv.setUint32(at, v);
  }
  u64(v: number, what: string, field?: string): void {
    if (!isU64(v)) checkU64(v, this.where(what, field));
    const at = this.room(8);
    this.dv.setBigUint64(at, BigInt(v));
  }
  f32(v: number, what: string, field?: string): void {
    if (typeof v !== "number") checkNumber(v, this.where(what, field));
    const at = this.room(4);
    this.dv.setFloat32(at, v);
  }
  f64(v: number, what: string, field?: string): void {
    if (typeof v !== "number") checkNumber(v, this.where(what, field));
    const at = this.room(8);
    this.dv.setFloat64(at, v);
  }
  bool(v: boolean, what: string, field?: string): void {
    if (typeof v !== "boolean")
      throw new TypeError(`${this.where(what, field)}: expected a boolean, got ${typeof v}`);
    this.u8(v ? 1 : 0);
  }
  string(v: string, what: string, field?: string): void {
    if (typeof v !== "string")
      throw new TypeError(`${this.where(what, field)}: expected a string, got ${typeof v}`);
    const at = this.room(4);
    // At most three bytes per UTF-16 unit; the count is set to the bytes written.
    const start = this.room(v.length * 3);
    const buf = this.buf;
    // ASCII (map keys, names) is copied unit by unit: encodeInto costs a
    // call into the engine and a view per string. Other text goes through it.
    let k = 0;
    for (; k < v.length; ++k) {
      const c = v.charCodeAt(k);
      if (c >= 0x80) break;
      buf[start + k] = c;
    }
    let written = k;
    if (k < v.length) written += utf8Encoder.encodeInto(v.substring(k), buf.subarray(start + k)).written;
    this.n = start + written;
    this.dv.setInt32(at, written);
  }
  count(n: number): void {
    if (n > 0x7fffffff) throw new RangeError(`sequence of ${n} elements is too long to encode`);
    this.i32(n);
  }
  /** A sequence of f32, written in one pass. */
  f32s(v: ArrayLike<number>, what: string, field?: string): void {
    if (!isArray(v)) checkArray(v, this.where(what, field));
    this.count(v.length);
    const at = this.room(4 * v.length);
    for (let i = 0; i < v.length; ++i) {
      const x = v[i]!;
      if (typeof x !== "number") checkNumber(x, this.where(what, field));
      this.dv.setFloat32(at + 4 * i, x);
    }
  }
  /** A sequence of f64, written in one pass. */
  f64s(v: ArrayLike<number>, what: string, field?: string): void {
    if (!isArray(v)) checkArray(v, this.where(what, field));
    this.count(v.length);
    const at = this.room(8 * v.length);
    for (let i = 0; i < v.length; ++i) {
      const x = v[i]!;
      if (typeof x !== "number") checkNumber(x, this.where(what, field));
      this.dv.setFloat64(at + 8 * i, x);
    }
  }
}

function isU32(v: number): boolean {
  return Number.isInteger(v) && v >= 0 && v <= 0xffffffff;
}

function isU64(v: number): boolean {
  return Number.isSafeInteger(v) && v >= 0;
}

function isArray(v: ArrayLike<unknown>): boolean {
  return typeof v === "object" && v !== null && typeof v.length === "number";
}

export function checkU32(v: number, what: string): number {
  if (!isU32(v)) throw new RangeError(`${what}: ${v} is not a u32`);
  return v;
}

export function checkU64(v: number, what: string): number {
  if (!isU64(v)) throw new RangeError(`${what}: ${v} is not a u64 (a non-negative safe integer)`);
  return v;
}

function checkNumber(v: number, what: string): number {
  if (typeof v !== "number") throw new TypeError(`${what}: expected a number, got ${typeof v}`);
  return v;
}

function checkArray(v: ArrayLike<unknown>, what: string): void {
  if (!isArray(v)) throw new TypeError(`${what}: expected an array`);
}

type WriteFn<T> = (w: Writer, v: T, what: string) => void;
type ReadFn<T> = (r: Reader) => T;

export function writeOptional<T>(w: Writer, v: T | null | undefined, what: string, f: WriteFn<T>): void {
  if (v === null || v === undefined) {
    w.u8(0);
  } else {
    w.u8(1);
    f(w, v, what);
  }
}

export function writeSequence<T>(w: Writer, v: ArrayLike<T>, what: string, f: WriteFn<T>): void {
  if (!isArray(v)) checkArray(v, w.where(what));
  w.count(v.length);
  for (let i = 0; i < v.length; ++i) {
    w.enterIndex(i);
    f(w, v[i]!, what);
    w.leave();
  }
}

export function writeMap<V>(w: Writer, v: Record<string, V>, what: string, f: WriteFn<V>): void {
  if (typeof v !== "object" || v === null) throw new TypeError(`${w.where(what)}: expected an object`);
  const keys = Object.keys(v);
  w.count(keys.length);
  for (const k of keys) {
    w.string(k, what);
    w.enterKey(k);
    f(w, v[k]!, what);
    w.leave();
  }
}

export function readOptional<T>(r: Reader, f: ReadFn<T>): T | null {
  return r.tag() ? f(r) : null;
}

export function readSequence<T>(r: Reader, f: ReadFn<T>): T[] {
  const n = r.count();
  const out: T[] = [];
  for (let i = 0; i < n; ++i) out.push(f(r));
  return out;
}

export function readMap<V>(r: Reader, f: ReadFn<V>): Record<string, V> {
  const n = r.count();
  const out: Record<string, V> = {};
  for (let i = 0; i < n; ++i) {
    const k = r.string();
    const v = f(r);
    // "__proto__" is a key like any other, not the prototype.
    if (k === "__proto__") Object.defineProperty(out, k, { value: v, enumerable: true, writable: true, configurable: true });
    else out[k] = v;
  }
  return out;
}

/** Encodes an argument value; errors name the argument. */
export function encodeArg<T>(f: WriteFn<T>, v: T, what: string): Uint8Array {
  const w = spareWriters.pop() ?? new Writer();
  w.reset();
  f(w, v, what);
  const bytes = w.bytes();
  // Lent until these bytes are copied into the heap (lowerArg returns it).
  if (lentWriters.size >= MAX_SPARE_WRITERS) lentWriters.clear();
  lentWriters.set(bytes.buffer, w);
  return bytes;
}

/** A string argument passed as its bare UTF-8 bytes. */
export function rawString(v: string, what: string): Uint8Array {
  if (typeof v !== "string") throw new TypeError(`${what}: expected a string, got ${typeof v}`);
  return utf8Encoder.encode(v);
}

// Decoded short ASCII texts by a hash of their bytes (checked on every hit).
// Up to 64 bytes: keys and units. Longer texts (notes, the message) decode
// faster through TextDecoder than through the hash and the comparison.
const MAX_CACHED_TEXT = 64;
const MAX_CACHED_TEXTS = 1024;
const textCache = new Map<number, string>();

/**
 * A 31-bit hash of the ASCII text in u8[at, at + n); -1 when a byte is not
 * ASCII. Different texts may share a hash: a hit is always compared.
 */
export function asciiHash(u8: Uint8Array, at: number, n: number): number {
  let hash = n;
  for (let k = 0; k < n; ++k) {
    const b = u8[at + k]!;
    if (b >= 0x80) return -1;
    hash = Math.imul(hash ^ b, 0x01000193);
  }
  return hash >>> 1;
}

function sameText(text: string, u8: Uint8Array, at: number, n: number): boolean {
  if (text.length !== n) return false;
  for (let k = 0; k < n; ++k) if (text.charCodeAt(k) !== u8[at + k]) return false;
  return true;
}

/** Reads encoded values from a range of bytes (the wasm heap, read in place). */
export class Reader {
  private at: number;
  private readonly end: number;
  private readonly bytes: Uint8Array;
  /** `bytes`, when given, views the same memory as `dv` (saves making one per reader). */
  constructor(
    private readonly dv: DataView,
    offset: number,
    len: number,
    bytes?: Uint8Array,
  ) {
    this.at = offset;
    this.end = offset + len;
    this.bytes = bytes ?? new Uint8Array(dv.buffer, dv.byteOffset, dv.byteLength);
  }

  private take(k: number): number {
    const at = this.at;
    if (at + k > this.end)
      throw new OrvaneError(`not enough bytes remaining in buffer (${this.end - at} < ${k})`);
    this.at = at + k;
    return at;
  }

  finish(): void {
    if (this.at !== this.end)
      throw new OrvaneError(`junk data left in buffer after lifting (count: ${this.end - this.at})`);
  }

  u8(): number {
    return this.dv.getUint8(this.take(1));
  }
  i32(): number {
    return this.dv.getInt32(this.take(4));
  }
  u32(): number {
    return this.dv.getUint32(this.take(4));
  }
  u64(): number {
    return Number(this.dv.getBigUint64(this.take(8)));
  }
  f32(): number {
    return this.dv.getFloat32(this.take(4));
  }
  f64(): number {
    return this.dv.getFloat64(this.take(8));
  }
  bool(): boolean {
    const b = this.u8();
    if (b > 1) throw new OrvaneError("unexpected byte for Boolean");
    return b === 1;
  }
  tag(): boolean {
    const b = this.u8();
    if (b > 1) throw new OrvaneError("unexpected tag byte for Option");
    return b === 1;
  }
  count(): number {
    const n = this.i32();
    if (n < 0) throw new OrvaneError("out of range integral type conversion attempted");
    return n;
  }
  string(): string {
    const n = this.count();
    const at = this.take(n);
    const u8 = this.bytes;
    // Short ASCII texts (keys, units) repeat from call to call: the same
    // string is returned for the same bytes, so property keys stay
    // internalised and nothing new is allocated.
    if (n <= MAX_CACHED_TEXT) {
      const hash = asciiHash(u8, at, n);
      if (hash !== -1) {
        const hit = textCache.get(hash);
        if (hit !== undefined && sameText(hit, u8, at, n)) return hit;
        const text = String.fromCharCode.apply(null, u8.subarray(at, at + n) as unknown as number[]);
        if (textCache.size >= MAX_CACHED_TEXTS) textCache.clear();
        textCache.set(hash, text);
        return text;
      }
    }
    return utf8Decoder.decode(u8.subarray(at, at + n));
  }
  f32s(): number[] {
    const n = this.count();
    const at = this.take(4 * n);
    const out = new Array<number>(n);
    for (let i = 0; i < n; ++i) out[i] = this.dv.getFloat32(at + 4 * i);
    return out;
  }
  f64s(): number[] {
    const n = this.count();
    const at = this.take(8 * n);
    const out = new Array<number>(n);
    for (let i = 0; i < n; ++i) out[i] = this.dv.getFloat64(at + 8 * i);
    return out;
  }
}

/** Decodes one value from `bytes` with `read`; trailing bytes are an error. */
export function decode<T>(read: ReadFn<T>, bytes: Uint8Array): T {
  const r = new Reader(new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength), 0, bytes.byteLength);
  const v = read(r);
  r.finish();
  return v;
}

// ---------------------------------------------------------------------------
// Objects: one reference-counted handle each. Every method call clones the
// handle and passes the clone (the call consumes it); free() drops the
// object's own reference. A forgotten object is freed by the registry.

interface Held {
  free: string;
  handle: number;
}

const registry = new FinalizationRegistry<Held>((held) => {
  if (runtime === null || held.handle === 0) return;
  const r = runtime;
  r.fn(held.free)(held.handle, r.status());
  // Nothing to report from a finaliser; the status buffer is still released.
  try {
    r.check();
  } catch {
    /* ignored */
  }
});

/** Token of the generated constructors that wrap an existing handle. */
export const fromHandle: unique symbol = Symbol("fromHandle");

const disposeSymbol: typeof Symbol.dispose =
  (Symbol as { dispose?: typeof Symbol.dispose }).dispose ??
  (Symbol.for("Symbol.dispose") as typeof Symbol.dispose);

/** Base of the generated object classes: owns one reference to a library object. */
export abstract class ObjectHandle {
  #held: Held;
  readonly #name: string;
  readonly #clone: string;

  protected constructor(name: string, clone: string, free: string, handle: number) {
    this.#name = name;
    this.#clone = clone;
    this.#held = { free, handle };
    registry.register(this, this.#held, this);
  }

  /** A new reference for one method call (the call consumes it). */
  protected cloneHandle(): number {
    const handle = this.#held.handle;
    if (handle === 0) throw new Error(`${this.#name} has been freed`);
    const r = rt();
    const clone = r.fn(this.#clone)(handle, r.status()) as number;
    r.check();
    return clone;
  }

  /** Drops this object's reference; later calls throw. Calling it again does nothing. */
  free(): void {
    const handle = this.#held.handle;
    if (handle === 0) return;
    this.#held.handle = 0;
    registry.unregister(this);
    const r = rt();
    r.fn(this.#held.free)(handle, r.status());
    r.check();
  }

  /** Whether {@link free} has been called. */
  get freed(): boolean {
    return this.#held.handle === 0;
  }

  [disposeSymbol](): void {
    this.free();
  }
}
