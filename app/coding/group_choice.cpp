// Choosing a trick for every group of a segmentation search by coded samples.
#include "app/coding/group_choice.h"

#include <cstring>
#include <map>
#include <memory>

#include "app/coding/candidate_jobs.h"
#include "app/coding/sample_estimate.h"
#include "app/run/auto_progress.h"
#include "app/run/live_progress.h"
#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "tricks/coding_context.h"
#include "tricks/segmentation/segment.h"
#include "tricks/segmentation/segment_grouping.h"
#include "tricks/trick_chain.h"

namespace {

// Groups a trick text can name one by one (",(K)(T)" takes K up to 999).
constexpr uint32_t kNamedGroups = 999;
// Header bytes per piece (length, gap, more-pieces) and per group (trick
// number and a few trick bytes, more-groups), and the share of them that their coding leaves: the
// lengths and gaps are close to random at the header stream's order 2.
constexpr uint64_t kPieceRecordBytes = 9;
constexpr uint64_t kGroupRecordBytes = 4;
constexpr double kRecordShare = 0.75;
// Input-sized copies a group trick holds while it builds a group's streams.
constexpr uint64_t kGroupCopies = 3;

struct GroupsHolder {
    Segment* groups = nullptr;
    ~GroupsHolder() { releaseGroups(groups); }
};

// One group's data as the segmentation trick hands it to the trick chain.
StreamBuffer* groupBuffer(const uint8_t* data, const Segment* group) {
    StreamBuffer* buffer = new StreamBuffer(group->groupLength, 128, nullptr);
    for (const Segment* piece = group; piece != nullptr; piece = piece->nextPiece)
        buffer->putBlock(data + piece->start, static_cast<int32_t>(piece->length));
    buffer->trimAndRewind();
    return buffer;
}

StreamBuffer* copyBuffer(const StreamBuffer& source) {
    StreamBuffer* copy = new StreamBuffer(0, source.maxOrder, nullptr);
    copy->reset(source.capacity);
    if (source.capacity > 0)
        std::memcpy(copy->begin(), source.begin(), static_cast<size_t>(source.capacity));
    copy->variant = source.variant;
    return copy;
}

// The streams one group (or its sample) becomes under `trickText`, built as the segmentation
// trick builds them but with a header stream of its own (only the streams
// are estimated) and at order 128, so that no stream is capped below the
// orders it is estimated at.
StreamBuffer* trickedGroup(const CodingContext& context, const StreamBuffer& group, const std::string& trickText) {
    std::unique_ptr<StreamBuffer> header(new StreamBuffer(1024, 2, nullptr));
    DictionaryChoice dictionary;
    MarksOnLine unshown(nullptr, context.progress);
    CodingContext own = context;
    own.header = header.get();
    own.dictionary = &dictionary;
    own.line = nullptr;
    own.progress = &unshown;
    own.modelOrder = 128;
    StreamBuffer* list = copyBuffer(group);
    try {
        encodeTrickChain(own, trickText.c_str(), list);
    } catch (...) {
        destroyStreamList(list);
        throw;
    }
    return list;
}

}  // namespace

GroupedChoice::~GroupedChoice() {
    for (StreamBuffer* list : lists)
        destroyStreamList(list);
}

const std::vector<std::string>& groupTrickCandidates() {
    // The sampled-data trick is left out: the default falls back to it on
    // any group that is not code.
    static const std::vector<std::string> texts = {kDefaultGroupTrickText, "0", "2", "5"};
    return texts;
}

const std::vector<std::string>& finalGroupTrickCandidates() {
    // Text without word coding (15) as well: the strings of a binary are
    // rarely the dictionary's words.
    static const std::vector<std::string> texts = {kDefaultGroupTrickText, "0", "2", "2(15)", "5"};
    return texts;
}

std::string groupedTrickText(int level, const std::vector<std::string>& groupTexts) {
    std::string text = "1(" + std::to_string(level) + ")";
    // The most frequent text goes to every group; on a tie the default
    // (which needs no words), else the one that comes first.
    std::map<std::string, size_t> counts;
    for (const std::string& groupText : groupTexts)
        ++counts[groupText];
    std::string common = kDefaultGroupTrickText;
    size_t most = counts[common];
    for (const std::string& groupText : groupTexts)
        if (counts[groupText] > most) {
            most = counts[groupText];
            common = groupText;
        }
    if (common != kDefaultGroupTrickText)
        text += ",(0)(" + common + ")";
    for (size_t n = 0; n < groupTexts.size(); ++n)
        if (groupTexts[n] != common)
            text += ",(" + std::to_string(n + 1) + ")(" + groupTexts[n] + ")";
    return text;
}

bool chooseGroupTricks(CodingContext& context, const StreamBuffer& data, int level, double share,
                       const std::vector<std::string>& texts, AutoProgress* progress, GroupedChoice& choice) {
    GroupsHolder search;
    search.groups = findGroups(data.begin(), static_cast<uint32_t>(data.capacity), level + 2, ProgressMarkSink());
    std::vector<const Segment*> groups;
    uint64_t pieces = 0;
    for (const Segment* group = search.groups; group != nullptr; group = group->next) {
        groups.push_back(group);
        for (const Segment* piece = group; piece != nullptr; piece = piece->nextPiece)
            ++pieces;
    }
    if (groups.size() < 2 || groups.size() > kNamedGroups)
        return false;

    const size_t count = groups.size() * texts.size();
    std::vector<std::unique_ptr<StreamBuffer>> buffers(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        const std::unique_ptr<StreamBuffer> whole(groupBuffer(data.begin(), groups[g]));
        buffers[g].reset(sampleData(*whole, share));
    }
    // Job g * texts + t: group g under text t. A text whose streams are those
    // of an earlier text (a trick that declines the group) is not estimated again.
    std::vector<StreamBuffer*> lists(count, nullptr);
    std::vector<uint64_t> estimates(count, 0);
    std::vector<char> usable(count, 0);
    struct ListsGuard {
        std::vector<StreamBuffer*>& lists;
        ~ListsGuard() {
            for (StreamBuffer* list : lists)
                destroyStreamList(list);
        }
    } guard{lists};
    CandidateFailures errors;
    runCandidateJobs(context, count, [&](size_t job) {
        const size_t g = job / texts.size();
        lists[job] = trickedGroup(context, *buffers[g], texts[job % texts.size()]);
        usable[job] = 1;
    }, errors, [&](size_t job) { return kGroupCopies * static_cast<uint64_t>(buffers[job / texts.size()]->capacity); });
    std::vector<size_t> distinct;
    for (size_t job = 0; job < count; ++job) {
        if (!usable[job])
            continue;
        const size_t first = job - job % texts.size();
        bool repeated = false;
        for (size_t earlier = first; earlier < job && !repeated; ++earlier)
            repeated = usable[earlier] && sameStreamLists(lists[earlier], lists[job]);
        if (repeated)
            usable[job] = 0;
        else
            distinct.push_back(job);
    }
    runCandidateJobs(context, distinct.size(), [&](size_t i) {
        uint64_t bytes = 0;
        for (const StreamBuffer* stream = lists[distinct[i]]; stream != nullptr; stream = stream->next)
            bytes += static_cast<uint64_t>(stream->capacity);
        const AutoProgress::Scope scope(progress, bytes);
        estimates[distinct[i]] = codedListSize(context, lists[distinct[i]]);
    }, errors, [&](size_t i) {
        uint64_t bytes = 0;
        for (const StreamBuffer* stream = lists[distinct[i]]; stream != nullptr; stream = stream->next)
            bytes += static_cast<uint64_t>(stream->capacity);
        return codingMemory(context, bytes, context.modelOrder);
    });
    for (size_t i = 0; i < distinct.size(); ++i) {
        if (errors[i])
            usable[distinct[i]] = 0;
    }

    std::vector<std::string> chosen(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        size_t best = count;
        for (size_t t = 0; t < texts.size(); ++t) {
            const size_t job = g * texts.size() + t;
            if (usable[job] && (best == count || estimates[job] < estimates[best]))
                best = job;
        }
        if (best == count)
            return false;  // not even the default trick could run
        chosen[g] = texts[best % texts.size()];
        choice.codedSize += estimates[best];
        choice.lists.push_back(lists[best]);
        lists[best] = nullptr;
    }
    choice.trickText = groupedTrickText(level, chosen);
    choice.groups = static_cast<uint32_t>(groups.size());
    choice.recordBytes = static_cast<uint64_t>(
        share * kRecordShare * static_cast<double>(pieces * kPieceRecordBytes + groups.size() * kGroupRecordBytes));
    return true;
}
