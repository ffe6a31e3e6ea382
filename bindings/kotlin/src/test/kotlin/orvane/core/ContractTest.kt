package orvane.core

import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Test
import org.junit.jupiter.api.assertDoesNotThrow
import org.junit.jupiter.api.assertThrows

class ContractTest {
    @Test
    fun `the generated contract matches the library`() {
        assertDoesNotThrow { Contract.verify(Contract.VERSION, Contract.CHECKSUMS) }
        assertEquals(12, Contract.CHECKSUMS.map { it.symbol }.toSet().size)
    }

    @Test
    fun `an altered checksum names the first differing item`() {
        val altered = Contract.CHECKSUMS.mapIndexed { i, c ->
            if (i >= 3) Checksum(c.symbol, c.expected xor 0x0101, c.read) else c
        }
        val e = assertThrows<ContractMismatchException> { Contract.verify(Contract.VERSION, altered) }
        val first = altered[3]
        assertEquals(
            "${first.symbol}: the library reports ${first.expected xor 0x0101}, " +
                "the binding was generated against ${first.expected}",
            e.message,
        )
    }

    @Test
    fun `an altered contract version is refused before any checksum`() {
        val e = assertThrows<ContractMismatchException> { Contract.verify(Contract.VERSION + 1, emptyList()) }
        assertEquals(
            "ffi_orvane_core_contract_version: the library reports ${Contract.VERSION}, " +
                "the binding was generated for ${Contract.VERSION + 1}",
            e.message,
        )
    }
}
