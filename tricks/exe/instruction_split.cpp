// The splitting and rebuilding passes over instruction records: markers, data regions, filler codes, prefixes, opcodes and operand routing.
#include "tricks/exe/instruction_split.h"

#include <cstring>

#include "base/stream_buffer.h"
#include "tricks/exe/branch_model.h"
#include "tricks/exe/instruction_classifier.h"
#include "tricks/exe/value_coder.h"

// Stream 1 holds one record per instruction, opened by the marker 2F:
//   2F 27            a data region (count and bytes in stream 2)
//   2F 90 f          filler: 90+n a run of n+1 bytes 90; A0+e one of the filler
//                    sequences, e the low 4 bits of the position after it; B0+e a
//                    run of CC up to a position with low 4 bits e
//   2F p 2F ...      every prefix byte p followed by the marker
//   37 op            a condition-code opcode; 0F op another two-byte opcode
// then ModRM, SIB, raw operand bytes, byte immediates without kImmAlt, the
// 8-bit displacements of indirect calls and the six-byte call target form.

namespace {

constexpr int kInstructionMarker = 0x2F;
constexpr int kRegionEscape = 0x27;
constexpr int kFillerEscape = 0x90;
constexpr int kConditionEscape = 0x37;
constexpr int kTwoByteEscape = 0x0F;
// restoreFiller tells the three kinds apart by comparing against these bases in rising order, and
// the low 4 bits carry the argument, so the bases must stay ordered and 16 apart.
constexpr int kNopRunCode = 0x90;
constexpr int kSequenceCode = 0xA0;
constexpr int kBreakpointRunCode = 0xB0;

// The multi-byte no-operations that align code; sequence k is k + 2 bytes long.
constexpr int kFillerSequenceCount = 14;
// The lengths run from 2 to 15, all different modulo 16, so the low 4 bits of the end position are
// enough to name the row. Splitting and rebuilding both index this table; a changed or reordered
// row changes what existing streams decode to.
const uint8_t kFillerSequences[kFillerSequenceCount][15] = {
    {0x8B, 0xF6},
    {0x8D, 0x76, 0x00},
    {0x8D, 0x74, 0x26, 0x00},
    {0x90, 0x8D, 0x74, 0x26, 0x00},
    {0x8D, 0xB6, 0x00, 0x00, 0x00, 0x00},
    {0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00},
    {0x90, 0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00},
    {0x8B, 0xF6, 0x8D, 0xBC, 0x27, 0x00, 0x00, 0x00, 0x00},
    {0x8D, 0x76, 0x00, 0x8D, 0xBC, 0x27, 0x00, 0x00, 0x00, 0x00},
    {0x8D, 0x74, 0x26, 0x00, 0x8D, 0xBC, 0x27, 0x00, 0x00, 0x00, 0x00},
    {0x8D, 0xB6, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xBF, 0x00, 0x00, 0x00, 0x00},
    {0x8D, 0xB6, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xBC, 0x27, 0x00, 0x00, 0x00, 0x00},
    {0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xBC, 0x27, 0x00, 0x00, 0x00, 0x00},
    {0x90, 0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00, 0x8D, 0xBC, 0x27, 0x00, 0x00, 0x00, 0x00},
};

// FF is a group opcode whose reg field 2 is the near indirect call: for FF 15, 15 & 38 is 10. The
// test needs filter.opcode and filter.modrm of the current instruction.
bool isIndirectCall(const ExeFilter& filter) { return filter.opcode == 0xFF && (filter.modrm & 0x38) == 0x10; }

// Stream of an 8-bit displacement that is neither a branch nor an indirect call's: 3..10.
int disp8Stream(const ExeFilter& filter) {
    const uint32_t flags = filter.flags;
    // Without SIB the offset is wide plus one more for 8D, which is odd and so gets 2. Frame-based
    // 8B gives 6 + 1 + 1 = stream 8, frame-based 8D stream 9, and any frame-based SIB form stream
    // 10. The lowest result is 2 + 0 + 1 = 3.
    const int k = ((flags & kFrameBased) ? 6 : 2) +
                  ((flags & kHasSib) ? 3 : static_cast<int>(filter.wide) + (filter.opcode == 0x8D ? 1 : 0));
    return k + 1;
}

// Depends on the extended flags and on wide, so both passes must set these for the current
// instruction before they handle operands. A different choice on one side would read the value
// from the wrong coder.
int dispValueIndex(const ExeFilter& filter) {
    const uint32_t flags = filter.flags;
    if (flags & kFrameBased)
        return kFrameDispValue;
    if (flags & kAbsAddress)
        return (flags & kHasSib) ? kAbsoluteSibValue : kAbsoluteValue + static_cast<int>(filter.wide);
    return kDispValue + static_cast<int>(filter.wide);
}

int immValueIndex(const ExeFilter& filter) {
    // The two choices add up independently, so the result is one of four consecutive indexes from
    // kImmediateValue on.
    return kImmediateValue + ((filter.flags & kImmAlt) ? 2 : 0) + (filter.opcode == 0x68 ? 1 : 0);
}

// ---- splitting ----

void putCallTarget(StreamBuffer* out, uint32_t v) {
    // The upper two bytes go out whole, the lower 16 bits as four nibbles, each on its own base so
    // that the byte's position in the form shows in its value. 00401234 becomes 00 40 51 92 D3 14.
    out->putByte(static_cast<int>(v >> 24));
    out->putByte(static_cast<int>((v >> 16) & 0xFF));
    out->putByte(static_cast<int>(0x50 + ((v >> 12) & 0xF)));
    out->putByte(static_cast<int>(0x90 + ((v >> 8) & 0xF)));
    out->putByte(static_cast<int>(0xD0 + ((v >> 4) & 0xF)));
    out->putByte(static_cast<int>(0x10 + (v & 0xF)));
}

// Covers from up to but not including to. The caller has already written the marker, so only the
// escape byte is added to the instruction stream.
void splitRegion(ExeFilter& filter, uint32_t from, uint32_t to) {
    StreamBuffer* regionStream = filter.stream(kRegionStream);
    filter.stream(kInstructionStream)->putByte(kRegionEscape);
    regionStream->putEscapedCount(static_cast<int32_t>(to - from), 0, 255);
    for (uint32_t p = from; p < to; ++p) {
        // Every region byte is announced to the branch model, just as restoreRegion does, so that
        // the model sees the same series of positions in both directions.
        notePosition(*filter.branchModel, static_cast<int32_t>(p));
        regionStream->putByte(filter.byteAt(p));
    }
}

// Filler at pos: returns the position after it, or pos when there is none.
uint32_t splitFiller(ExeFilter& filter, uint32_t pos) {
    StreamBuffer* out = filter.stream(kInstructionStream);
    const uint32_t first = filter.byteAt(pos);
    // Longest first, because short sequences open longer ones: 8B F6 is also the start of the
    // nine-byte row, and trying it first would cut that filler in two.
    for (int k = kFillerSequenceCount - 1; k >= 0; --k) {
        int i = 0;
        // byteAt yields zeros past the data, so a sequence ending in zeros can match across the
        // end and the returned position may exceed length.
        while (i < k + 2 && filter.byteAt(static_cast<int64_t>(pos) + i) == kFillerSequences[k][i])
            ++i;
        if (i == k + 2) {
            const uint32_t after = pos + static_cast<uint32_t>(k + 2);
            out->putByte(kFillerEscape);
            // Only the end position's low 4 bits are stored. Seven bytes at 1005 end at 100C and
            // give the code AC.
            out->putByte(static_cast<int>(kSequenceCode + (after & 0xF)));
            return after;
        }
    }
    // An 8B or 8D that opens no sequence is an ordinary instruction; returning pos sends the
    // caller on to the classifier.
    if (first != 0x90 && first != 0xCC)
        return pos;
    // n counts the repeats after the first byte and stops at 15, so a run has 1 to 16 bytes and
    // fits the 4 bits of its code. A longer run continues in the next record. Even a single 90
    // goes this way, as 90 90, because the decoder expects a filler code after every unprefixed
    // 90.
    uint32_t n = 0;
    while (n < 15 && pos + n + 1 < filter.length && filter.byteAt(pos + n + 1) == first)
        ++n;
    const uint32_t after = pos + n + 1;
    out->putByte(kFillerEscape);
    out->putByte(static_cast<int>(first == 0x90 ? kNopRunCode + n : kBreakpointRunCode + (after & 0xF)));
    return after;
}

// Writes the displacement or raw bytes first and the immediate second. restoreOperands has to take
// them in the same order, since both parts can come from the instruction stream or pass through
// the value coders.
void splitOperands(ExeFilter& filter, const InstructionLayout& layout) {
    StreamBuffer* out = filter.stream(kInstructionStream);
    const uint32_t flags = filter.flags;
    uint32_t p = layout.operandsAt;
    // Raw operands take precedence over kHasDisp, because rawSize already includes the address
    // bytes in that case.
    if (flags & kRawOperand) {
        for (uint32_t i = 0; i < layout.rawSize; ++i)
            out->putByte(filter.byteAt(p + i));
        p += layout.rawSize;
    } else if (flags & kHasDisp) {
        if (flags & kDisp8) {
            const int b = filter.byteAt(p);
            // The branch model gets the position just after the displacement, the point from which
            // x86 counts the distance. The same holds for the long form below.
            if (flags & kBranch)
                queueBranch(*filter.branchModel, static_cast<int32_t>(p + 1), false, static_cast<int8_t>(b));
            else if (isIndirectCall(filter))
                out->putByte(rotateRight2(b));
            else
                filter.stream(disp8Stream(filter))->putByte(rotateRight2(b));
            p += 1;
        } else {
            const uint32_t size = static_cast<uint32_t>(filter.addressSize);
            // For E8 the distance is turned into a target position, so calls to one place yield
            // the same six bytes wherever they stand. With the operand at 101, size 4 and d = 20,
            // the target is 125. An indirect call's displacement does not depend on its position
            // and is written as it is.
            const int32_t d = readSigned(filter, p, size);
            if (flags & kBranch)
                queueBranch(*filter.branchModel, static_cast<int32_t>(p + size), true, d);
            else if (filter.opcode == 0xE8)
                putCallTarget(out, static_cast<uint32_t>(d) + p + size);
            else if (isIndirectCall(filter))
                putCallTarget(out, static_cast<uint32_t>(d));
            else
                putValue(filter, dispValueIndex(filter), d);
            p += size;
        }
    }
    if (flags & kHasImm) {
        if (flags & kImm8) {
            const int b = filter.byteAt(p);
            StreamBuffer* target = (flags & kImmAlt) ? filter.stream(kImmAltByteStream) : out;
            // Subtracting from 40 modulo 256 is its own inverse, so restoreOperands repeats the
            // same expression: 10 becomes 30 and back, 50 becomes F0 and back.
            target->putByte((0x40 - b) & 0xFF);
        } else {
            putValue(filter, immValueIndex(filter), readSigned(filter, p, static_cast<uint32_t>(filter.operandSize)));
        }
    }
}

// ---- rebuilding ----

void putOutput(ExeFilter& filter, int b) {
    // The limit is the buffer's size and not length, because the last instruction may run past the
    // data's end.
    if (filter.pos >= filter.outputLimit)
        failExeIntegrity();
    filter.output[filter.pos++] = static_cast<uint8_t>(b);
}

// Little-endian, and only the low `size` bytes: a two-byte operand drops the upper half of v,
// which holds just sign extension or carry.
void putOutputValue(ExeFilter& filter, uint32_t v, int32_t size) {
    for (int32_t i = 0; i < size; ++i)
        putOutput(filter, static_cast<int>((v >> (8 * i)) & 0xFF));
}

// Leaves `size` bytes for a branch displacement that the branch model fills in.
uint32_t skipOutput(ExeFilter& filter, int32_t size) {
    const uint32_t where = filter.pos;
    // Checks the whole gap at once, since these bytes do not pass through putOutput. It also keeps
    // pos within outputLimit, which the subtraction in restoreRegion relies on.
    if (where + static_cast<uint32_t>(size) > filter.outputLimit)
        failExeIntegrity();
    filter.pos += static_cast<uint32_t>(size);
    return where;
}

void takeMarker(StreamCursor& in) {
    // A byte other than 2F here means that the reader is out of step with the records, so decoding
    // stops instead of misreading the rest.
    if (in.take() != kInstructionMarker)
        failExeIntegrity();
}

void restoreRegion(ExeFilter& filter) {
    StreamCursor& in = filter.cursor(kRegionStream);
    uint64_t count = 0;
    int b;
    // The count is a sum of bytes that goes on while they are 255: 300 reads as 255, 45, and 255
    // itself as 255, 0. The second condition ends the loop early on an endless chain of 255s.
    do {
        b = in.take();
        count += static_cast<uint64_t>(b);
    } while (b == 255 && count <= filter.outputLimit);
    // pos does not exceed outputLimit, so the unsigned difference cannot wrap.
    if (count > filter.outputLimit - filter.pos)
        failExeIntegrity();
    for (uint64_t i = 0; i < count; ++i) {
        notePosition(*filter.branchModel, static_cast<int32_t>(filter.pos));
        putOutput(filter, in.take());
    }
}

// Called after restoreInstruction has written a 90. That byte counts as the first of a 90 run; for
// the other two kinds it is overwritten.
void restoreFiller(ExeFilter& filter, int code) {
    if (code < kNopRunCode)
        failExeIntegrity();
    if (code < kSequenceCode) {
        // The code holds the repeats after the first byte: 90 adds nothing, 93 adds three more for
        // a run of four.
        for (int n = code - kNopRunCode; n > 0; --n)
            putOutput(filter, 0x90);
        return;
    }
    filter.pos -= 1;  // back onto the 90 just written: the record's first byte
    const uint32_t e = static_cast<uint32_t>(code & 0xF);
    if (code < kBreakpointRunCode) {
        // Recovers the row from the end position: code AC at 1005 gives (C - 5 - 2) & F = 5, the
        // seven-byte row. The unsigned subtraction may wrap, which the mask makes harmless.
        // Results 14 and 15 match no row.
        const uint32_t k = (e - filter.pos - 2) & 0xF;
        if (k >= kFillerSequenceCount)
            failExeIntegrity();
        for (uint32_t i = 0; i < k + 2; ++i)
            putOutput(filter, kFillerSequences[k][i]);
        return;
    }
    // The test comes after the write because a run of 16 ends on the same low 4 bits it started
    // with: from 1008 with e = 8 all 16 bytes are written, where a test up front would write none.
    do
        putOutput(filter, 0xCC);
    while ((filter.pos & 0xF) != e);
}

uint32_t takeCallTarget(StreamCursor& in) {
    uint32_t c[6];
    for (uint32_t& byte : c)
        byte = static_cast<uint32_t>(in.take());
    // Takes each nibble's base off again: 00 40 51 92 D3 14 gives 00401234.
    return (c[0] << 24) | (c[1] << 16) | (((c[2] - 0x50) & 0xFF) << 12) | (((c[3] - 0x90) & 0xFF) << 8) |
           (((c[4] - 0xD0) & 0xFF) << 4) | ((c[5] - 0x10) & 0xFF);
}

void restoreOperands(ExeFilter& filter) {
    StreamCursor& in = filter.cursor(kInstructionStream);
    const uint32_t flags = filter.flags;
    if (flags & kRawOperand) {
        const uint32_t n = rawOperandSize(flags, filter.addressSize);
        for (uint32_t i = 0; i < n; ++i)
            putOutput(filter, in.take());
    } else if (flags & kHasDisp) {
        if (flags & kDisp8) {
            if (flags & kBranch) {
                const uint32_t where = skipOutput(filter, 1);
                // The displacement is still unknown here, so the branch model gets both the end
                // position, matching the one given while splitting, and the place and size of the
                // gap to fill.
                queueBranchPlace(*filter.branchModel, static_cast<int32_t>(where + 1), false, where, 1);
            } else if (isIndirectCall(filter)) {
                putOutput(filter, rotateLeft2(in.take()));
            } else {
                putOutput(filter, rotateLeft2(filter.cursor(disp8Stream(filter)).take()));
            }
        } else {
            const int32_t size = filter.addressSize;
            if (flags & kBranch) {
                const uint32_t where = skipOutput(filter, size);
                queueBranchPlace(*filter.branchModel, static_cast<int32_t>(where + static_cast<uint32_t>(size)), true,
                                 where, size);
            } else if (filter.opcode == 0xE8 || isIndirectCall(filter)) {
                // pos still stands at the operand, so pos + size is the same point that splitting
                // added; it must be subtracted before the value is written. Target 125 with the
                // operand at 101 gives back 20, and any wrap modulo 2^32 cancels out.
                uint32_t v = takeCallTarget(in);
                if (filter.opcode == 0xE8)
                    v -= filter.pos + static_cast<uint32_t>(size);
                putOutputValue(filter, v, size);
            } else {
                putOutputValue(filter, static_cast<uint32_t>(getValue(filter, dispValueIndex(filter))), size);
            }
        }
    }
    if (flags & kHasImm) {
        if (flags & kImm8) {
            StreamCursor& source = (flags & kImmAlt) ? filter.cursor(kImmAltByteStream) : in;
            putOutput(filter, (0x40 - source.take()) & 0xFF);
        } else {
            putOutputValue(filter, static_cast<uint32_t>(getValue(filter, immValueIndex(filter))), filter.operandSize);
        }
    }
}

// One instruction record after its marker and first byte b.
void restoreInstruction(ExeFilter& filter, int b) {
    StreamCursor& in = filter.cursor(kInstructionStream);
    const int mode = filter.mode;
    // Fillers are recognized only at the start of a record, so a 90 after a prefix is a plain
    // opcode without a filler code: 66 90 is stored as 2F 66 2F 90.
    bool prefixSeen = false;
    uint32_t flags = kOneByteFlags[b];
    while (flags == 0) {
        putOutput(filter, b);
        takeMarker(in);
        // The marker is taken before this check because the splitter writes one after the last
        // prefix too. Leaving with flags 0 writes that prefix a second time below, one byte past
        // length, where the spare room takes it.
        if (filter.pos >= filter.length)
            break;  // the data ends in prefixes: the last one stands as the opcode
        if (b == 0x66)
            filter.operandSize = 6 - mode;
        if (b == 0x67)
            filter.addressSize = 6 - mode;
        b = in.take();
        flags = kOneByteFlags[b];
        prefixSeen = true;
    }
    int opcode = b;
    // After 37, a second byte of 37 or 70..7F is itself a one-byte opcode, and the 37 is dropped:
    // 37 74 rebuilds 74. Any other second byte belongs to a two-byte opcode, so 37 84 rebuilds 0F
    // 84. The flags test keeps a trailing prefix from taking another byte.
    if (flags != 0 && (b == kConditionEscape || b == kTwoByteEscape)) {
        const int c = in.take();
        if (b == kConditionEscape && (c == 0x37 || (c >= 0x70 && c <= 0x7F))) {
            opcode = c;
            flags = kOneByteFlags[c];
        } else {
            putOutput(filter, kTwoByteEscape);
            opcode = 0x0F00 + c;
            flags = kTwoByteFlags[c];
        }
    }
    putOutput(filter, opcode & 0xFF);
    filter.opcode = opcode;
    if (opcode == 0x90 && !prefixSeen) {
        restoreFiller(filter, in.take());
        return;
    }
    filter.modrm = 0;
    if (flags & kHasModRM) {
        filter.modrm = static_cast<uint32_t>(in.take());
        putOutput(filter, static_cast<int>(filter.modrm));
        uint32_t sib = 0;
        if (modrmHasSib(mode, filter.modrm)) {
            sib = static_cast<uint32_t>(in.take());
            putOutput(filter, static_cast<int>(sib));
        }
        // Needs the SIB byte already read, since its base can call for a displacement. It must get
        // the same arguments as in classifyInstruction, or the operand lengths would differ from
        // those that were split.
        flags = extendModrmFlags(mode, flags, opcode, filter.modrm, sib);
    }
    // restoreOperands and its helpers take flags and wide from the filter, so both must be stored
    // before the call.
    filter.flags = flags;
    filter.wide = wideOf(opcode);
    restoreOperands(filter);
}

}  // namespace

// Each turn of the loop writes one record and moves pos forward. `next` only advances, so the
// regions are expected in order of position.
void splitInstructions(ExeFilter& filter, const std::vector<DataRegion>& regions) {
    StreamBuffer* out = filter.stream(kInstructionStream);
    BranchModel& branches = *filter.branchModel;
    size_t next = 0;
    uint32_t pos = 0;
    InstructionLayout layout;
    while (pos < filter.length) {
        filter.operandSize = filter.addressSize = filter.mode;
        out->putByte(kInstructionMarker);
        // A region whose begin the pass has stepped over (a filler sequence or
        // an instruction that ran into it) starts here, or is passed by when
        // it lies wholly behind.
        while (next < regions.size() && regions[next].begin < pos && regions[next].end <= pos)
            ++next;
        // The region is written from pos and not from its begin, so bytes already covered are not
        // repeated: with a region 10..20 and pos at 13, only 13..20 goes out.
        if (next < regions.size() && regions[next].begin <= pos) {
            splitRegion(filter, pos, static_cast<uint32_t>(regions[next].end));
            pos = static_cast<uint32_t>(regions[next].end);
            ++next;
            continue;
        }
        // A 27 here would read back as the region escape: it goes out as a one-byte region.
        if (filter.byteAt(pos) == kRegionEscape) {
            splitRegion(filter, pos, pos + 1);
            pos += 1;
            continue;
        }
        // Regions announce their own bytes, so this covers only fillers and instructions, once per
        // record at the first byte. restoreInstructions does the same at the matching point.
        notePosition(branches, static_cast<int32_t>(pos));
        const uint32_t first = filter.byteAt(pos);
        // These are the first bytes of the rows in kFillerSequences and of the two runs. A row
        // starting with another byte would not be found unless it is added here.
        if (first == 0x90 || first == 0xCC || first == 0x8B || first == 0x8D) {
            const uint32_t after = splitFiller(filter, pos);
            if (after != pos) {
                pos = after;
                continue;
            }
        }
        classifyInstruction(filter, pos, layout);
        // Every prefix with its marker; when the data ends in prefixes, the
        // last one is written once more below as the opcode.
        const uint32_t prefixEnd = layout.prefixesOnly ? layout.end : layout.opcodeAt;
        for (uint32_t p = layout.start; p < prefixEnd; ++p) {
            out->putByte(filter.byteAt(p));
            out->putByte(kInstructionMarker);
        }
        const uint32_t flags = filter.flags;
        // The condition test comes first because two-byte opcodes can carry kCondCode as well;
        // those go out behind 37 in place of their 0F.
        if (flags & kCondCode)
            out->putByte(kConditionEscape);
        else if (filter.opcode >= 0x0F00)
            out->putByte(kTwoByteEscape);
        out->putByte(filter.opcode & 0xFF);
        if (flags & kHasModRM) {
            out->putByte(static_cast<int>(filter.modrm));
            if (layout.hasSibByte)
                out->putByte(static_cast<int>(layout.sib));
        }
        splitOperands(filter, layout);
        // The end may lie beyond length when the last instruction is cut off; its missing bytes
        // were written as zeros and the loop stops.
        pos = layout.end;
    }
}

// Runs until pos reaches length, the same condition the splitter uses, so no end record is needed.
// Branch displacements may still be gaps on return; the caller flushes the branch model
// afterwards.
void restoreInstructions(ExeFilter& filter) {
    StreamCursor& in = filter.cursor(kInstructionStream);
    filter.pos = 0;
    while (filter.pos < filter.length) {
        // restoreInstruction changes the sizes only when it meets a prefix, so without this reset
        // a 66 or 67 would carry over into the next instruction.
        filter.operandSize = filter.addressSize = filter.mode;
        takeMarker(in);
        const int b = in.take();
        if (b == kRegionEscape) {
            restoreRegion(filter);
            continue;
        }
        notePosition(*filter.branchModel, static_cast<int32_t>(filter.pos));
        restoreInstruction(filter, b);
    }
}
