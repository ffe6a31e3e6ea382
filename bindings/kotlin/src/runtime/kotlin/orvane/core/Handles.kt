// Object handles (reference counted, released by a cleaner) and the contract check
// against the loaded library.
// Part of the generated Kotlin binding: bindgen copies this file next to the
// generated sources (with their package) and the generated code calls it.

package orvane.core

import com.sun.jna.Pointer
import java.lang.ref.Cleaner
import java.util.concurrent.atomic.AtomicBoolean
import java.util.concurrent.atomic.AtomicLong

/** The loaded library does not match the one this binding was generated from. */
public class ContractMismatchException(message: String) : IllegalStateException(message)

internal val CLEANER: Cleaner = Cleaner.create()

/**
 * One reference to a library object. Every call holds a use count, so the
 * reference is dropped only after [close] and the last running call, and a
 * call after [close] throws instead of touching freed memory.
 */
internal class Handle(
    val pointer: Pointer,
    val name: String,
    val free: (Pointer, Pointer) -> Unit,
) : Runnable {
    /** The pointer as an address, for the raw calls. */
    val address: Long = Pointer.nativeValue(pointer)
    val closed = AtomicBoolean(false)
    val uses = AtomicLong(1)

    init {
        LIVE.incrementAndGet()
    }

    fun acquire() {
        while (true) {
            val n = uses.get()
            if (closed.get() || n == 0L) throw IllegalStateException("$name is closed")
            if (uses.compareAndSet(n, n + 1)) return
        }
    }

    fun release() {
        if (uses.decrementAndGet() != 0L) return
        try {
            nativeCall { status -> free(pointer, status) }
        } finally {
            LIVE.decrementAndGet()
        }
    }

    inline fun <T> use(call: (Pointer) -> T): T {
        acquire()
        try {
            return call(pointer)
        } finally {
            release()
        }
    }

    /** Run by close() or by the cleaner, at most once. */
    override fun run() {
        if (closed.compareAndSet(false, true)) release()
    }

    companion object {
        /** Library objects not yet released by this binding (read by the memory tests). */
        val LIVE = AtomicLong()
    }
}

/** One operation checksum: its export, the value read at generation time, and how to read it now. */
internal class Checksum(val symbol: String, val expected: Int, val read: () -> Short)

/**
 * The contract version and operation checksums a binding was generated against,
 * compared with the loaded library once, before the first call.
 */
internal abstract class ContractCheck(private val versionSymbol: String, private val readVersion: () -> Int) {
    protected abstract val expectedVersion: Int
    protected abstract val expectedChecksums: List<Checksum>

    @Volatile private var verified = false

    fun ensure() {
        if (verified) return
        verify(expectedVersion, expectedChecksums)
        verified = true
    }

    /** Throws [ContractMismatchException] naming the first item that differs. */
    fun verify(version: Int, checksums: List<Checksum>) {
        val actual = readVersion()
        if (actual != version) {
            throw ContractMismatchException(
                "$versionSymbol: the library reports $actual, the binding was generated for $version")
        }
        for (c in checksums) {
            val got = c.read().toInt() and 0xFFFF
            if (got != c.expected) {
                throw ContractMismatchException(
                    "${c.symbol}: the library reports $got, the binding was generated against ${c.expected}")
            }
        }
    }
}
