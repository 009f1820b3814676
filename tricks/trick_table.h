// The trick table: one record per trick, the one list of the tricks and of what the rest of the program knows of each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/trick_parameter.h"
#include "tricks/trick_interface.h"

struct TrickRecord {
    int number;        // the byte in the header stream and the number in a trick text
    const char* name;  // one word naming the trick, for test output
    // The parameter in parentheses after the number, as the trick reads it
    // (its range is owned by the trick's header); null: the trick takes none.
    const TrickParameterRange* parameter;
    char parameterLetter;  // the parameter's letter in --help, as in "1(L)"
    // Segmentation: after its level come trick texts for its groups.
    bool readsGroupTexts;
    // The trick's line in --help after "N(X)   - ": a printf format given the
    // parameter's lowest, highest and default value.
    const char* help;
    TrickEncodeFunction encode;  // null: the data are coded as they are
    TrickDecodeFunction decode;
    // The most bytes one of the trick's own streams may decode to when the
    // trick restores that many bytes; the decoder's ceilings stay within it.
    // Null: the trick codes no stream of its own (its data go on through the chain).
    int64_t (*streamCeiling)(int64_t restoredLength);
    // Input-sized buffers the trick's encoder holds at once, the input
    // included; with the models, the memory one file's coding may take.
    uint32_t workingCopies;
    // Place among the tricks -a tries, 0 first (an earlier one wins a tie); -1: not tried.
    int autoRank;
    // Parameter values -a weighs besides the default, each as its own
    // candidate right after the trick with its default, in this order.
    std::vector<uint32_t> autoParameters;
    // Builds the trick's constant tables, once at program start; null: none.
    void (*startUp)();
};

// Every trick, in increasing number.
const std::vector<TrickRecord>& trickTable();

// The record of trick `number`; null when there is no such trick.
const TrickRecord* findTrick(int number);

// Runs every trick's start-up.
void startTricks();

// The tricks -a tries on every file, in order of preference on a tie.
const std::vector<int>& autoTrickCandidates();

// The whole-file trick texts -a weighs, in order of preference on a tie:
// every candidate trick that takes no group texts, first with its default
// ("2"), then with each of its autoParameters ("2(15)").
std::vector<std::string> autoWholeFileTexts();

// "0, 1, 2, 3, 4, 5": the trick numbers as they are shown in messages.
std::string availableTrickList();
