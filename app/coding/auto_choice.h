// The -a choice of an entry's trick text and model order: estimates from coded samples, then full codings of the best few.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CodingContext;
struct StreamBuffer;

// What -a chooses for an entry; all of it is recorded in the entry (the
// trick text through the trick bytes, the order in the model word), so any
// decoder reads the result.
struct EntryChoice {
    std::string trickText;  // a trick text as -t takes it, with a segmentation's level and group texts
    int32_t order = 12;
};

// -a(N): N = 9 estimates every candidate by coding it whole (exhaustive);
// any other N (and plain -a) estimates by coded samples.
constexpr uint32_t kExhaustiveEffort = 9;
constexpr uint32_t kDefaultEffort = 1;

// Builds one candidate's stream list from a copy of the entry's data (or,
// when `sample` is given, of that sample of them): the header stream (its
// model word stating choice.order) with the trick bytes and the trailer,
// then the trick's streams. The context's model order is choice.order. A
// trick that cannot run throws its FatalError.
using CandidateBuilder =
    std::function<StreamBuffer*(CodingContext& context, const EntryChoice& choice, const StreamBuffer* sample)>;
// Codes a finalist's stream list (from the builder, the header stream first)
// into the entry's coded streams and destroys it.
using CandidateCoder = std::function<void(CodingContext& context, StreamBuffer* list, std::vector<uint8_t>& out)>;

// The whole-file tricks -a weighs, in order of preference on a tie.
const std::vector<std::string>& autoTrickTexts();
// The segmentation levels -a weighs, each with its own choice of group tricks.
const std::vector<int>& autoSegmentationLevels();
// The model orders -a chooses from (ascending).
const std::vector<int32_t>& autoModelOrders();

// Chooses the trick text and order of an entry whose data are `data` (not
// changed) and codes it: the chosen candidate's coded streams are appended to
// `body` and its marks written to the context's line. The context's model
// order is the -o order, where the search starts.
EntryChoice encodeAutoChoice(CodingContext& context, const StreamBuffer& data, const CandidateBuilder& build,
                             const CandidateCoder& code, uint32_t effort, std::vector<uint8_t>& body);

// The memory one -a choice of an entry of `length` bytes may touch on the
// thread that makes it (besides the data): the candidates kept from the
// sample and one candidate coded whole at the highest order. Candidates
// coded on other workers at once reserve their own memory in the context's
// budget (and wait their turn when it does not fit).
uint64_t autoChoiceMemory(uint64_t length, uint32_t megabytes);

// "-t2 -o16": the switches that give the same entry.
std::string describeChoice(const EntryChoice& choice);
