// The code scan: plausibility of each instruction, data regions with the return point and prologue look-ahead, evidence search, acceptance.
#include "tricks/exe/code_scan.h"

#include "tricks/exe/instruction_classifier.h"

namespace {

bool isReturn(int opcode) { return opcode == 0xC2 || opcode == 0xC3 || opcode == 0xCA || opcode == 0xCB; }

// The scan's judgement of the instruction just classified; `after` may be
// moved past a run of zero bytes.
bool judgeInstruction(const ExeFilter& filter, const InstructionLayout& layout, uint32_t flags, int64_t& after) {
    // Reads the opcode and ModRM that classifyInstruction left in the filter, so it must follow
    // that call for the same instruction.
    const int opcode = filter.opcode;
    bool implausible = (flags & kRare) != 0;
    const int64_t operands = layout.operandsAt;
    if (flags & kHasModRM) {
        if (layout.hasSibByte) {
            if (opcode == 0x00 && layout.sib == 0)
                implausible = true;
        } else if (opcode == 0x00 && filter.modrm == 0 && filter.byteAt(operands) == 0) {
            // 00 00 00...: the whole run of zero bytes is one implausible instruction.
            implausible = true;
            int64_t q = operands + 1;
            while (q < static_cast<int64_t>(filter.length) && filter.byteAt(q) == 0)
                ++q;
            // With zeros at 100..109 the operands start at 102 and the judgement ends at 110, so
            // the scan makes one markData call for the run instead of one per pair of bytes.
            after = q;
        }
    }
    if (flags & kRawOperand) {
        if ((flags & kZeroSuspect) && filter.byteAt(operands) == 0 && filter.byteAt(operands + 1) == 0)
            implausible = true;
    } else if ((flags & kHasDisp) && (flags & kDisp8)) {
        const int32_t d = static_cast<int8_t>(filter.byteAt(operands));
        // A zero displacement makes a branch target the next instruction anyway; EB alone may do
        // so.
        if (d == 0 && (opcode == 0x00 || ((flags & kBranch) && opcode != 0xEB)))
            implausible = true;
    } else if (flags & kHasDisp) {
        const int64_t d = readSigned(filter, operands, static_cast<uint32_t>(filter.addressSize));
        const int64_t length = filter.length;
        if (opcode == 0xE8) {
            // Position of the call target, counted from the start of the data. With length 1000
            // and addressSize 4, targets from -2004 to 1996 stay plausible.
            const int64_t target = operands + filter.addressSize + d;
            if (target < -2 * length - filter.addressSize || target > 2 * length - filter.addressSize)
                implausible = true;
        } else if (opcode == 0xFF && (filter.modrm & 0x38) == 0x10) {
            // an indirect call's displacement is anything
        } else if (opcode != 0x8D && d < -0x800000) {
            implausible = true;
        }
    }
    // An immediate comes after any raw operand and displacement, so both sizes are skipped.
    const int64_t imm = operands + layout.rawSize + layout.dispSize;
    if ((flags & kHasImm) && (flags & kImm8)) {
        const uint32_t b = filter.byteAt(imm);
        if (((flags & kShiftCount) && b >= 32) || ((flags & kZeroSuspect) && b == 0))
            implausible = true;
    } else if (flags & kHasImm) {
        if ((flags & kZeroSuspect) && readSigned(filter, imm, 4) == 0)
            implausible = true;
    }
    return implausible;
}

// Real code in [from, to): a MOV through ModRM of the kinds compilers emit
// everywhere, PUSH [BP+x] in 16-bit code, or a call into the data.
bool findEvidence(const ExeFilter& filter, const CodeScan& scan, int64_t from, int64_t to) {
    // Tries every byte offset rather than instruction starts, so a match may lie inside an
    // operand.
    for (int64_t q = from; q < to; ++q) {
        const uint32_t b = filter.byteAt(q);
        const uint32_t next = filter.byteAt(q + 1);
        if (b == 0x89 && (next & 0x38) == 0)
            return true;
        if (b == 0x8B && ((next & 7) == 5 || scan.mode == 2))
            return true;
        if (scan.mode == 2 && b == 0xFF && next == 0x76)
            return true;
        if (scan.mode == 4 && b == 0xE8) {
            // The call is five bytes long, hence q + 5. Negative targets are no evidence here,
            // though judgeInstruction tolerates some.
            const int64_t target = q + 5 + readSigned(filter, q + 1, 4);
            if (target >= 0 && target < 2 * scan.length)
                return true;
        }
    }
    return false;
}

// PUSH of a register other than AX or DX, or 83 EC, which subtracts a byte constant from the stack
// pointer.
bool isPrologueAt(const ExeFilter& filter, int64_t q) {
    const uint32_t b = filter.byteAt(q);
    if (b == 0x51 || b == 0x53 || b == 0x54 || b == 0x55 || b == 0x56 || b == 0x57)
        return true;
    return b == 0x83 && filter.byteAt(q + 1) == 0xEC;
}

}  // namespace

bool judgeInstructionAt(ExeFilter& filter, uint32_t at, InstructionLayout& layout, int64_t& after) {
    classifyInstruction(filter, at, layout);
    after = layout.end;
    uint32_t flags = filter.flags;
    // F6 and F7 with a zero reg field are TEST with an immediate, where a zero mask is suspect.
    // Only the local flags change; filter.flags keeps the classifier's value.
    if ((flags & kHasModRM) && (filter.opcode == 0xF6 || filter.opcode == 0xF7) && (filter.modrm & 0x38) == 0)
        flags |= kZeroSuspect;
    filter.implausible = judgeInstruction(filter, layout, flags, after) ? 1u : 0u;
    return filter.implausible != 0;
}

int64_t markData(const ExeFilter& filter, CodeScan& scan, int64_t s, int64_t p, int64_t r) {
    int64_t regionStart = s;
    int64_t resume = p;
    // A return shortly before the bad instruction suggests that data began right behind it, so the
    // region starts there and the scan resumes at the first prologue byte in the 45 positions from
    // p. Without one it resumes at p.
    if (r != kNoReturnPoint && p - r < 48) {
        regionStart = r;
        for (int64_t i = 0; i <= 44 && p + i < scan.length; ++i)
            if (isPrologueAt(filter, p + i)) {
                resume = p + i;
                break;
            }
    }
    DataRegion* last = &scan.regions.back();
    // Negative when r lies inside the last region: with region [100, 112) and r = 100, a bad
    // instruction ending at 114 gives -12. The region is then only extended.
    const int64_t stretch = regionStart - last->end;
    // A stretch that is too short or lacks evidence is absorbed, because setting last->end below
    // covers it. In 32-bit mode 89 bytes are absorbed unsearched, while 90 are searched.
    if (stretch > scan.minStretch && findEvidence(filter, scan, last->end, regionStart)) {
        scan.codeBytes += static_cast<int32_t>(stretch);
        // A region of one or two bytes becomes code again, unless it starts
        // with a 27 that the instruction records would read as a region escape.
        if (last->end - last->begin > 2 || filter.byteAt(last->begin) == 0x27 || filter.byteAt(last->begin + 1) == 0x27) {
            scan.regions.push_back(DataRegion{regionStart, regionStart});
            // push_back may reallocate the vector, so the old pointer can't be used any more.
            last = &scan.regions.back();
        }
        last->begin = regionStart;
    }
    last->end = resume;
    return resume;
}

bool scanCode(ExeFilter& filter, CodeScan& scan) {
    scan.mode = filter.mode;
    scan.minStretch = filter.mode == 2 ? 8 : 89;
    scan.length = filter.length;
    scan.codeBytes = 0;
    // The empty region gives markData a last region to measure the first stretch from.
    scan.regions.assign(1, DataRegion{0, 0});

    int64_t returnPoint = kNoReturnPoint;
    int64_t pos = 0;
    InstructionLayout layout;
    while (pos < scan.length) {
        const int64_t s = pos;
        int64_t after;
        judgeInstructionAt(filter, static_cast<uint32_t>(s), layout, after);
        pos = after;
        // Updated before markData runs, so an implausible return passes its own end as r and its
        // region starts behind it.
        if (isReturn(filter.opcode) && !layout.prefixesOnly)
            returnPoint = after;
        if (filter.implausible)
            pos = markData(filter, scan, s, after, returnPoint);
    }
    // Closes the final stretch as if a bad instruction stood at the end. It also pulls back a
    // region end that ran past the data.
    markData(filter, scan, scan.length, scan.length, kNoReturnPoint);

    // One region starting at the end means that the initial region was moved there, so the whole
    // data is one code stretch. This accepts short files that would fail the size test below.
    if (scan.regions.size() == 1)
        return scan.regions[0].begin == scan.length;
    // Code must exceed both 1024 bytes and a quarter of the data: 8000 bytes need at least 2001.
    return scan.codeBytes > 1024 && 4 * static_cast<int64_t>(scan.codeBytes) > scan.length;
}
