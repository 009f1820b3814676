// Generated 16-bit x86 code for the executable-trick tests.
#include "tests/exe/generated_code.h"

#include <vector>

namespace {

// Writes code by appending to out, with every choice drawn from state, so a seed gives the same
// bytes each time. The two start lists hold offsets into out and supply the targets of jumps and
// calls.
struct Generator {
    uint32_t state;
    Bytes out;
    // Cleared at the start of each function, which keeps short jumps inside the function they
    // stand in.
    std::vector<size_t> instructionStarts;  // of the current function
    std::vector<size_t> functionStarts;

    uint32_t next() {
        // A linear congruential step modulo 2^32. The low bits of such a generator repeat after
        // short periods, so the lowest eight are dropped and results stay below 2^24.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    void put(std::initializer_list<int> bytes) {
        for (int b : bytes)
            out.push_back(static_cast<uint8_t>(b));
    }
    void put16(uint32_t v) { put({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)}); }
    void startInstruction() { instructionStarts.push_back(out.size()); }

    void instruction() {
        startInstruction();
        // An even offset from 2 to 16. The store below uses 100 hex minus it as a negative byte: 2
        // gives FE, which is -2.
        const int frame = 2 + 2 * static_cast<int>(below(8));
        switch (below(12)) {
        case 0: put({0x8B, 0x46, frame}); break;           // MOV AX, [BP+x]
        case 1: put({0x89, 0x46, 0x100 - frame}); break;   // MOV [BP-x], AX
        case 2: put({0xFF, 0x76, frame}); break;           // PUSH [BP+x]
        case 3: put({0xB8}); put16(below(4) == 0 ? 0x27 : next() & 0xFFFF); break;  // MOV AX, imm16
        case 4: put({0x3D}); put16(1 + below(300)); break; // CMP AX, imm16
        case 5: put({0x83, 0xC4, 2 * (1 + static_cast<int>(below(4)))}); break;  // ADD SP, n
        case 6:                                            // CALL an earlier function
            if (!functionStarts.empty()) {
                // The current function's start is already in the list, so a call can also go to
                // its own function.
                const size_t target = functionStarts[below(static_cast<uint32_t>(functionStarts.size()))];
                put({0xE8});
                // E8 is already in out, so out.size() + 2 is the end of the call. A call at 100 to
                // target 0 gives 0 - 103 = -103, stored as FF99, low byte first.
                put16(static_cast<uint32_t>(target - (out.size() + 2)));
            } else {
                put({0x90});
            }
            break;
        case 7:
        case 8: {                                          // Jcc or JMP back to an instruction start
            const size_t here = out.size();
            // If four draws find nothing near enough, the jump goes to itself with displacement FE
            // (-2). The limit of 120 keeps the distance within a signed byte; from 50 back to 40
            // it is 40 - 52 = -12, or F4.
            size_t target = here;
            for (int tries = 0; tries < 4; ++tries) {
                const size_t t = instructionStarts[below(static_cast<uint32_t>(instructionStarts.size()))];
                if (here + 2 - t <= 120) {
                    target = t;
                    break;
                }
            }
            put({below(3) == 0 ? 0xEB : 0x70 + static_cast<int>(below(16))});
            out.push_back(static_cast<uint8_t>(target - (here + 2)));
            break;
        }
        case 9: put({0x8B, 0x06}); put16(0x400 + 2 * below(64)); break;  // MOV AX, [abs]
        case 10: put({0x26, 0x8A, 0x07}); break;           // MOV AL, ES:[BX]
        default: put({0x50 + static_cast<int>(below(8))}); break;  // PUSH reg
        }
    }

    void filler() {
        switch (below(6)) {
        case 0: out.insert(out.end(), 1 + below(20), 0x90); break;
        case 1: out.insert(out.end(), 1 + below(20), 0xCC); break;
        case 2: put({0x8D, 0x74, 0x26, 0x00}); break;
        case 3: put({0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00}); break;
        case 4: put({0x8B, 0xF6}); break;
        default: {                                         // a data table
            const uint32_t n = 4 + below(40);
            // About a quarter of the table bytes are 27, another quarter are zero (a third of the
            // remaining three quarters) and half are random.
            for (uint32_t i = 0; i < n; ++i)
                out.push_back(static_cast<uint8_t>(below(4) == 0 ? 0x27 : below(3) == 0 ? 0 : next() & 0xFF));
            break;
        }
        }
    }

    // Records its start before any instruction is drawn, and the two instructions of the frame
    // setup before the loop, so calls and jumps in the body have a target from the first draw on.
    // The body has 8 to 47 instructions.
    void function() {
        functionStarts.push_back(out.size());
        instructionStarts.clear();
        startInstruction();
        put({0x55});
        startInstruction();
        put({0x8B, 0xEC});
        const uint32_t n = 8 + below(40);
        for (uint32_t i = 0; i < n; ++i)
            instruction();
        startInstruction();
        put({0x5D});
        put({0xC3});
    }
};

}  // namespace

Bytes generate16BitCode(size_t length, uint32_t seed) {
    // The multiplication moves neighbouring seeds such as 1 and 2 far apart in the state.
    Generator g{seed * 2654435761u + 1, {}, {}, {}};
    while (g.out.size() < length) {
        g.function();
        if (g.below(2) == 0)
            g.filler();
    }
    // Whole functions are added until the length is reached, so this cut can fall inside an
    // instruction or a table.
    g.out.resize(length);
    return g.out;
}
