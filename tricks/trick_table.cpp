// The trick table's records.
#include "tricks/trick_table.h"

#include <algorithm>

#include "engine/decode_ceiling.h"
#include "tricks/exe/exe_trick.h"
#include "tricks/plain_coding.h"
#include "tricks/records/record_reversal.h"
#include "tricks/sampled/sampled_trick.h"
#include "tricks/segmentation/segmentation_trick.h"
#include "tricks/text/text_trick.h"

namespace {

// The file and what its trick makes of it: about three copies at most, for
// every trick. Measured peak resident memory (one thread, -p) on an 8 MB
// text: plain coding 131 MB and segmentation 118 MB at order 12; at order 2
// in 48 MB, where the models are small, 23 MB plain, 23 to 30 MB for tricks
// 2 to 5 and 46 MB for segmentation, still within three copies plus the
// models' bound, which allows far more than the order-2 models take.
constexpr uint32_t kCopies = 3;

// Built on first use, so that it is there for any caller however early. The
// fields in TrickRecord's order: number, name; parameter, its letter, group
// texts; help; encoder, decoder, stream ceiling; working copies, -a rank, the
// parameters -a weighs besides the default, start-up. -a weighs text without
// word coding (15) and without its second stage (29), and sampled data in
// mode 1, besides the defaults.
const std::vector<TrickRecord>& records() {
    static const std::vector<TrickRecord> tricks = {
        {kTrickNone, "none",
         nullptr, 0, false,
         "none: the data are coded as they are",
         nullptr, decodePlain, plainStreamCeiling,
         kCopies, 0, {}, nullptr},
        {kTrickSegmentation, "segmentation",
         &kSegmentationLevelRange, 'L', true,
         "segmentation of mixed data into groups, level L in [%u,%u], default %u",
         encodeSegmentation, decodeSegmentation, nullptr,
         kCopies, 5, {}, nullptr},
        {kTrickText, "text",
         &kTextFlagRange, 'F', false,
         "text: stages chosen by the flag set F in [%u,%u], default %u; words against EnWiki.fsd",
         encodeText, decodeText, textStreamCeiling,
         kCopies, 1, {15, 29}, initTextTables},
        {kTrickExecutable, "executable",
         nullptr, 0, false,
         "x86 machine code, split into streams of like parts",
         encodeExe, decodeExe, genericStreamCeiling,
         kCopies, 4, {}, nullptr},
        {kTrickSampled, "sampled",
         &kSampledModeRange, 'M', false,
         "sampled numeric data, mode M in [%u,%u], default %u",
         encodeSampled, decodeSampled, sampledStreamCeiling,
         kCopies, 2, {1}, nullptr},
        {kTrickRecordReversal, "records",
         nullptr, 0, false,
         "reversal of NUL-terminated records",
         encodeRecordReversal, decodeRecordReversal, recordStreamCeiling,
         kCopies, 3, {}, nullptr},
    };
    return tricks;
}

}  // namespace

const std::vector<TrickRecord>& trickTable() { return records(); }

const TrickRecord* findTrick(int number) {
    for (const TrickRecord& trick : records())
        if (trick.number == number)
            return &trick;
    return nullptr;
}

void startTricks() {
    for (const TrickRecord& trick : records())
        if (trick.startUp != nullptr)
            trick.startUp();
}

const std::vector<int>& autoTrickCandidates() {
    static const std::vector<int> candidates = [] {
        std::vector<const TrickRecord*> tried;
        for (const TrickRecord& trick : records())
            if (trick.autoRank >= 0)
                tried.push_back(&trick);
        std::sort(tried.begin(), tried.end(),
                  [](const TrickRecord* a, const TrickRecord* b) { return a->autoRank < b->autoRank; });
        std::vector<int> numbers;
        for (const TrickRecord* trick : tried)
            numbers.push_back(trick->number);
        return numbers;
    }();
    return candidates;
}

std::vector<std::string> autoWholeFileTexts() {
    std::vector<std::string> texts;
    for (int number : autoTrickCandidates()) {
        const TrickRecord& trick = *findTrick(number);
        if (trick.readsGroupTexts)
            continue;
        texts.push_back(std::to_string(number));
        for (uint32_t parameter : trick.autoParameters)
            texts.push_back(std::to_string(number) + "(" + std::to_string(parameter) + ")");
    }
    return texts;
}

std::string availableTrickList() {
    std::string list;
    for (const TrickRecord& trick : records())
        list += (list.empty() ? "" : ", ") + std::to_string(trick.number);
    return list;
}
