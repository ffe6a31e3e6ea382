// The optional JNI fast path: liborvane_core_jni (bindings/kotlin/jni) makes a whole
// call of an export taking and returning ByteBuffers in one JNI call, where the JNA
// path makes three (argument buffers, clone, call) plus the copy out and the release.
// Part of the generated Kotlin binding: bindgen copies this file next to the
// generated sources (with their package) and the generated code calls it.

package orvane.core

import com.sun.jna.Native
import com.sun.jna.NativeLibrary
import com.sun.jna.Platform
import com.sun.jna.Pointer
import java.io.File

/** The entry points of liborvane_core_jni. */
internal object Jni {
    /** The shim's version; the binding uses a shim of [VERSION] only. */
    @JvmStatic external fun version(): Int

    /**
     * Calls the export at `fn` with `count` ByteBuffers holding `args[0, end0)`,
     * `args[end0, end1)`, ... (the handle's clone first when `clone`, the address of the
     * clone export, is not 0). Returns the result's length, its bytes in `out` when they
     * fit, otherwise in a new array in `spill[0]`; or [FAILED] with the library's message
     * bytes in `spill[0]`, or [NO_HANDLE] when the clone returned none.
     */
    @JvmStatic external fun call(
        fn: Long, clone: Long, handle: Long, args: ByteArray, count: Int,
        end0: Int, end1: Int, end2: Int, end3: Int, out: ByteArray, spill: Array<Any?>,
    ): Int

    const val VERSION = 1
    const val FAILED = -1
    const val NO_HANDLE = -2
    const val MAX_ARGS = 4
}

/**
 * Whether calls whose arguments and result are all ByteBuffers go through
 * liborvane_core_jni: the file named by `orvane_core.jni.library` (which must load),
 * else the one at JNA's resource path for this platform in the binding's jar, else
 * `orvane_core_jni` on the library path (an Android app's native libraries). Without
 * it, or with `orvane_core.jni=false`, every call goes through JNA.
 */
internal val JNI_CALLS: Boolean = loadJni()

private fun loadJni(): Boolean {
    if (System.getProperty("orvane_core.jni") == "false") return false
    // The library first: the shim's reference to liborvane_core resolves to this copy.
    NativeLib.library
    val explicit = System.getProperty("orvane_core.jni.library")
    if (explicit != null) {
        System.load(File(explicit).absolutePath)
        check(Jni.version() == Jni.VERSION) { "$explicit is not a liborvane_core_jni of version ${Jni.VERSION}" }
        return true
    }
    return try {
        val loader = Jni::class.java.classLoader
        val resource = "/${Platform.RESOURCE_PREFIX}/${System.mapLibraryName("orvane_core_jni")}"
        val url = loader?.getResource(resource.substring(1))
        if (url != null) {
            // A file of the class path is loaded where it is; one in a jar from a copy.
            val file = Native.extractFromResourcePath(resource, loader)
            try {
                System.load(file.absolutePath)
            } finally {
                if (url.protocol != "file") file.delete()
            }
        } else {
            System.loadLibrary("orvane_core_jni")
        }
        Jni.version() == Jni.VERSION
    } catch (e: UnsatisfiedLinkError) {
        false
    } catch (e: Exception) {
        // No copy of the jar's shim could be made (a temporary directory that cannot be written).
        false
    }
}

/** The address of the export `name` of `library`, for [Jni.call]. */
internal fun exportAddress(library: NativeLibrary, name: String): Long = Pointer.nativeValue(library.getFunction(name))

/**
 * Runs one [Jni.call] with the bytes of `w` (split at `end0`...: the end of each
 * argument) and gives `w` back; returns the result's length, its bytes in
 * [jniBytes]. A failure throws what the JNA path throws.
 */
internal fun jniCall(
    scratch: CallScratch, fn: Long, clone: Long, handle: Long, w: Writer, count: Int,
    end0: Int, end1: Int = 0, end2: Int = 0, end3: Int = 0,
): Int {
    scratch.jniCalls++
    val n = try {
        Jni.call(fn, clone, handle, w.bytes, count, end0, end1, end2, end3, scratch.result, scratch.spill)
    } finally {
        giveBack(scratch, w)
    }
    if (n >= 0) return n
    if (n == Jni.NO_HANDLE) throw NativeFrame.failure("the library returned no handle")
    val message = scratch.spill[0] as ByteArray
    scratch.spill[0] = null
    throw NativeFrame.failure(message.decodeToString())
}

/** The array holding the `n` bytes of the last [jniCall]'s result (kept for the next calls up to [KEPT_BYTES]). */
internal fun jniBytes(scratch: CallScratch, n: Int): ByteArray {
    if (n <= scratch.result.size) return scratch.result
    val grown = scratch.spill[0] as ByteArray
    scratch.spill[0] = null
    if (grown.size <= KEPT_BYTES) scratch.result = grown
    return grown
}

/** Decodes the `n` result bytes of the last [jniCall], as [liftResult]. */
internal inline fun <T> liftJni(scratch: CallScratch, n: Int, read: Reader.() -> T): T {
    val reader = scratch.reader
    reader.reset(if (n == 0) EMPTY_BYTES else jniBytes(scratch, n), n)
    val value = reader.read()
    reader.end()
    return value
}
