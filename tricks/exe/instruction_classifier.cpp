// The x86 instruction classifier: one instruction's prefixes, opcode, ModRM/SIB extension and operand widths.
#include "tricks/exe/instruction_classifier.h"

// Only adds bits to the flags it is given. The addressing form comes from mode: 4 selects the
// 32-bit ModRM layout, any other value the 16-bit one.
uint32_t extendModrmFlags(int mode, uint32_t flags, int opcode, uint32_t modrm, uint32_t sib) {
    const uint32_t mod = modrm >> 6;
    const uint32_t rm = modrm & 7;
    if (mod != 3) {
        if (mode == 4) {
            // With mod 0, rm 5 names no base register in 32-bit addressing; a bare displacement
            // follows instead, hence the absolute kind and not the frame one.
            if (mod == 0 && rm == 5)
                flags |= kHasDisp | kAbsAddress;
            else if (mod == 1)
                flags |= kHasDisp | kDisp8 | (rm == 5 ? kFrameBased : 0);
            else if (mod == 2)
                flags |= kHasDisp | (rm == 5 ? kFrameBased : 0);
            if (rm == 4) {
                // SIB base 5 means "no base, displacement follows" only under mod 0. Under mod 1
                // or 2 the chain above has already added the displacement, so bases 4 and 5 (ESP
                // and EBP) add just the frame flag.
                const uint32_t base = sib & 7;
                if (mod == 0 && base == 5)
                    flags |= kHasDisp | kAbsAddress;
                else if (base == 4 || base == 5)
                    flags |= kFrameBased;
                flags |= kHasSib;
            }
        } else {
            // In 16-bit addressing rm 2, 3 and 6 go through BP. The exception is rm 6 with mod 0,
            // a bare displacement, so it is tested first.
            const bool frameRegister = rm == 2 || rm == 3 || rm == 6;
            if (mod == 0 && rm == 6)
                flags |= kHasDisp | kAbsAddress;
            else if (mod == 1)
                flags |= kHasDisp | kDisp8 | (frameRegister ? kFrameBased : 0);
            else if (mod == 2)
                flags |= kHasDisp | (frameRegister ? kFrameBased : 0);
        }
    }
    // The immediate of F6/F7 depends on the reg field, so the opcode table alone cannot give it.
    // This stands outside the mod test because the register form has the immediate too: F7 C0 has
    // reg 0 and is followed by an operand-sized immediate.
    if ((opcode == 0xF6 || opcode == 0xF7) && (modrm & 0x38) == 0)
        flags |= kHasImm | (opcode == 0xF6 ? kImm8 : 0);
    return flags;
}

void classifyInstruction(ExeFilter& filter, uint32_t at, InstructionLayout& layout) {
    const int mode = filter.mode;
    filter.operandSize = filter.addressSize = mode;
    layout.start = at;
    layout.prefixesOnly = false;
    layout.hasSibByte = false;
    layout.sib = 0;
    layout.rawSize = layout.dispSize = layout.immSize = 0;
    filter.modrm = 0;

    uint32_t p = at;
    uint32_t b = filter.byteAt(p);
    uint32_t flags = kOneByteFlags[b];
    // A zero flag word marks a prefix. The end check comes before the size changes, so a 66 or 67
    // that ends the data leaves the sizes alone; restoreInstruction keeps the same order.
    while (flags == 0) {
        ++p;
        if (p >= filter.length) {
            // The data ends in prefixes: the last one stands as the opcode.
            filter.opcode = static_cast<int32_t>(b);
            filter.flags = 0;
            filter.wide = wideOf(filter.opcode);
            layout.opcodeAt = p - 1;
            layout.prefixesOnly = true;
            layout.operandsAt = layout.end = p;
            return;
        }
        // 6 - mode swaps 4 and 2. It is computed from mode and not from the current size, so a
        // repeated prefix does not switch back.
        if (b == 0x66)
            filter.operandSize = 6 - mode;
        if (b == 0x67)
            filter.addressSize = 6 - mode;
        b = filter.byteAt(p);
        flags = kOneByteFlags[b];
    }
    layout.opcodeAt = p;
    ++p;
    int opcode = static_cast<int>(b);
    if (b == 0x0F) {
        // A 0F as the last data byte reads a zero here and becomes opcode 0F00, with the layout's
        // end past the data.
        const uint32_t c = filter.byteAt(p++);
        opcode = 0x0F00 + static_cast<int>(c);
        flags = kTwoByteFlags[c];
    }
    if (flags & kHasModRM) {
        filter.modrm = filter.byteAt(p++);
        if (modrmHasSib(mode, filter.modrm)) {
            layout.hasSibByte = true;
            layout.sib = filter.byteAt(p++);
        }
        // The size helpers below test bits that this call adds, so it has to come first. For F7 45
        // 08 in mode 4 it adds an 8-bit displacement and an immediate, giving 1 + 1 + 1 + 4 = 7
        // bytes in all.
        flags = extendModrmFlags(mode, flags, opcode, filter.modrm, layout.sib);
    }
    layout.operandsAt = p;
    layout.rawSize = rawOperandSize(flags, filter.addressSize);
    layout.dispSize = displacementSize(flags, filter.addressSize);
    layout.immSize = immediateSize(flags, filter.operandSize);
    layout.end = p + layout.rawSize + layout.dispSize + layout.immSize;
    filter.opcode = opcode;
    filter.flags = flags;
    filter.wide = wideOf(opcode);
}

int32_t readSigned(const ExeFilter& filter, int64_t p, uint32_t size) {
    if (size == 1)
        return static_cast<int8_t>(filter.byteAt(p));
    // The cast to int16_t extends the sign: bytes FE FF give FFFE, that is -2. Any size other than
    // 1 or 2 is read as four bytes.
    if (size == 2)
        return static_cast<int16_t>(filter.byteAt(p) | (filter.byteAt(p + 1) << 8));
    const uint32_t v = static_cast<uint32_t>(filter.byteAt(p)) | (static_cast<uint32_t>(filter.byteAt(p + 1)) << 8) |
                       (static_cast<uint32_t>(filter.byteAt(p + 2)) << 16) |
                       (static_cast<uint32_t>(filter.byteAt(p + 3)) << 24);
    return static_cast<int32_t>(v);
}
