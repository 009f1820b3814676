// The -a search: candidate tricks, segmentations with group tricks, and model
// orders, weighed by estimates; the best few are coded in full.
#include "app/coding/auto_choice.h"

#include <algorithm>
#include <map>
#include <memory>

#include "app/coding/candidate_jobs.h"
#include "app/coding/group_choice.h"
#include "app/coding/sample_estimate.h"
#include "app/coding/stream_list.h"
#include "app/run/auto_progress.h"
#include "app/run/live_progress.h"
#include "base/console_line.h"
#include "base/fatal_error.h"
#include "base/stream_buffer.h"
#include "engine/model_memory.h"
#include "tricks/coding_context.h"
#include "tricks/trick_table.h"

namespace {

// Candidates whose estimate is within this share of the best are coded in
// full too, so that a close call is decided by the real sizes: two for
// sampled entries of up to kMiddleEntry bytes, where a coding costs little;
// larger ones, and those weighed whole, code the best estimate alone.
constexpr double kFinalMargin = 0.005;
// Up to this many bytes the best trick is weighed at every order, not by a walk.
constexpr int32_t kTinyEntry = 32 << 10;
constexpr int32_t kMiddleEntry = 1 << 20;
constexpr double kRivalMargin = 0.02;
// A segmentation must beat the whole-file tricks on the sample by this
// share: its groups on the whole data are not those of the sample.
constexpr double kSegmentationCaution = 0.001;
// Candidates this close to the best at the starting order are estimated at
// the order found for the best as well.
constexpr double kOrderMargin = 0.005;
// A step to another order is taken only when it lowers the estimate by this
// share, more for a lower order: on a sample, lower orders look a little
// better than they are on the whole data (a model of high order needs more
// data to pay).
constexpr double kLowerOrderGain = 0.002;
// The high order the search always tries (binaries and databases gain there).
constexpr int32_t kHighProbe = 64;
constexpr double kHigherOrderGain = 0.0005;

// A candidate trick text and what its estimates are made from.
struct Candidate {
    std::string text;
    int level = -1;                    // a segmentation's level; -1: a whole-file trick
    std::vector<StreamBuffer*> lists;  // owned: the streams the estimates code
    uint64_t extra = 0;                // bytes every estimate adds (segmentation records and header)
    std::map<int32_t, uint64_t> estimates;
    bool usable = true;

    Candidate() = default;
    Candidate(const Candidate&) = delete;
    Candidate& operator=(const Candidate&) = delete;
    ~Candidate() { releaseLists(); }
    void releaseLists() {
        for (StreamBuffer* list : lists)
            destroyStreamList(list);
        lists.clear();
    }
};

using Candidates = std::vector<std::unique_ptr<Candidate>>;

// The input-sized copies the trick of `text` holds at once, for `bytes` of input.
uint64_t trickMemory(const std::string& text, uint64_t bytes) {
    const TrickRecord* trick = findTrick(text.empty() ? 0 : text[0] - '0');
    return (trick != nullptr ? trick->workingCopies : 1) * bytes;
}

// One estimate to make: candidate `index` at `order`.
struct EstimateJob {
    size_t index;
    int32_t order;
};

// The bytes an estimate of `candidate` codes.
uint64_t codedBytes(const Candidate& candidate) {
    uint64_t bytes = 0;
    for (const StreamBuffer* list : candidate.lists)
        for (const StreamBuffer* stream = list; stream != nullptr; stream = stream->next)
            bytes += static_cast<uint64_t>(stream->capacity);
    return bytes;
}

// Makes the estimates of `jobs` as one stage of `progress` (null: none shown) named `what`.
void runEstimates(CodingContext& context, Candidates& candidates, const std::vector<EstimateJob>& jobs,
                  AutoProgress* progress, const std::string& what, uint64_t expected) {
    if (progress != nullptr) {
        uint64_t bytes = 0;
        for (const EstimateJob& job : jobs)
            bytes += codedBytes(*candidates[job.index]);
        progress->begin(what, bytes, expected);
    }
    std::vector<uint64_t> results(jobs.size(), 0);
    CandidateFailures errors;
    runCandidateJobs(context, jobs.size(), [&](size_t i) {
        Candidate& candidate = *candidates[jobs[i].index];
        const AutoProgress::Scope scope(progress, codedBytes(candidate));
        CodingContext own = context;
        own.modelOrder = jobs[i].order;
        uint64_t estimate = candidate.extra;
        for (const StreamBuffer* list : candidate.lists)
            estimate += codedListSize(own, list);
        results[i] = estimate;
    }, errors, [&](size_t i) { return codingMemory(context, codedBytes(*candidates[jobs[i].index]), jobs[i].order); });
    rethrowCancellation(errors);
    for (size_t i = 0; i < jobs.size(); ++i) {
        Candidate& candidate = *candidates[jobs[i].index];
        if (!errors[i])
            candidate.estimates[jobs[i].order] = results[i];
        else
            candidate.usable = false;
    }
}

// The estimate of `candidate` at `order`, or none.
bool estimateAt(const Candidate& candidate, int32_t order, uint64_t& estimate) {
    const auto found = candidate.estimates.find(order);
    if (!candidate.usable || found == candidate.estimates.end())
        return false;
    estimate = found->second;
    return true;
}

// The usable candidate with the lowest estimate at `order` (the earliest on a tie).
size_t bestAt(const Candidates& candidates, int32_t order) {
    size_t best = candidates.size();
    uint64_t lowest = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        uint64_t estimate = 0;
        if (estimateAt(*candidates[i], order, estimate) && (best == candidates.size() || estimate < lowest)) {
            best = i;
            lowest = estimate;
        }
    }
    return best;
}

// The whole-file trick candidates, built from the sample at order 128 (so
// that no stream is capped below an order it is estimated at). A trick whose
// streams are those of an earlier one (it declined the data) is dropped.
void addTrickCandidates(CodingContext& context, const CandidateBuilder& build, const StreamBuffer& sample,
                        Candidates& candidates) {
    const std::vector<std::string>& texts = autoTrickTexts();
    std::vector<StreamBuffer*> lists(texts.size(), nullptr);
    CandidateFailures errors;
    runCandidateJobs(context, texts.size(), [&](size_t i) {
        MarksOnLine unshown(nullptr, context.progress);
        CodingContext own = context;
        own.line = nullptr;
        own.progress = &unshown;
        own.modelOrder = 128;
        EntryChoice choice;
        choice.trickText = texts[i];
        choice.order = 128;
        lists[i] = build(own, choice, &sample);
    }, errors, [&](size_t i) { return trickMemory(texts[i], static_cast<uint64_t>(sample.capacity)); });
    rethrowCancellation(errors);
    if (errors[0]) {
        for (StreamBuffer* list : lists)
            destroyStreamList(list);
        std::rethrow_exception(errors[0]);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        if (lists[i] == nullptr)
            continue;
        bool repeated = false;
        for (const std::unique_ptr<Candidate>& earlier : candidates)
            repeated = repeated || sameStreamLists(earlier->lists[0]->next, lists[i]->next);
        if (repeated) {
            destroyStreamList(lists[i]);
            continue;
        }
        candidates.emplace_back(new Candidate);
        candidates.back()->text = texts[i];
        candidates.back()->lists.push_back(lists[i]);
    }
}

// Segmentation candidates, one per level whose search of the sample finds
// several groups, each with the group tricks the sample favours, so that
// they are weighed on the same sample as the whole-file tricks.
// `headerBytes` is what the entry's header stream (name, trailer) codes to,
// which their group streams leave out.
void addSegmentationCandidates(CodingContext& context, const StreamBuffer& sample, uint64_t headerBytes,
                               bool exhaustive, AutoProgress* progress, Candidates& candidates) {
    const std::vector<int>& levels = autoSegmentationLevels();
    std::vector<std::unique_ptr<GroupedChoice>> choices(levels.size());
    std::vector<char> found(levels.size(), 0);
    CandidateFailures errors;
    runCandidateJobs(context, levels.size(), [&](size_t i) {
        choices[i].reset(new GroupedChoice);
        // Weighed whole, every segmentation's groups take their tricks from the longer list.
        const std::vector<std::string>& texts = exhaustive ? finalGroupTrickCandidates() : groupTrickCandidates();
        found[i] = chooseGroupTricks(context, sample, levels[i], 1.0, texts, progress, *choices[i]) ? 1 : 0;
    }, errors, [&](size_t) {
        // The search and its group copies, and one group estimate at a time here.
        const uint64_t bytes = static_cast<uint64_t>(sample.capacity);
        return trickMemory("1", bytes) + codingMemory(context, bytes, context.modelOrder);
    });
    rethrowCancellation(errors);
    for (size_t i = 0; i < levels.size(); ++i) {
        if (!found[i] || errors[i])
            continue;
        bool repeated = false;
        for (const std::unique_ptr<Candidate>& earlier : candidates)
            repeated = repeated || earlier->text == choices[i]->trickText;
        // Two levels that find the same groups are one candidate.
        for (size_t j = 0; j < i && !repeated; ++j)
            if (found[j] && !errors[j] && choices[j]->lists.size() == choices[i]->lists.size()) {
                bool same = true;
                for (size_t k = 0; k < choices[i]->lists.size() && same; ++k)
                    same = sameStreamLists(choices[j]->lists[k], choices[i]->lists[k]);
                repeated = same;
            }
        if (repeated)
            continue;
        candidates.emplace_back(new Candidate);
        Candidate& candidate = *candidates.back();
        candidate.text = choices[i]->trickText;
        candidate.level = levels[i];
        candidate.lists.swap(choices[i]->lists);
        candidate.extra = choices[i]->recordBytes + headerBytes;
        // The group choice weighed the streams at the context's order already.
        candidate.estimates[context.modelOrder] = candidate.extra + choices[i]->codedSize;
    }
}

// Index of `order` in the ascending list `orders`, inserting it when missing.
size_t orderIndex(std::vector<int32_t>& orders, int32_t order) {
    const auto at = std::lower_bound(orders.begin(), orders.end(), order);
    if (at == orders.end() || *at != order)
        return static_cast<size_t>(orders.insert(at, order) - orders.begin());
    return static_cast<size_t>(at - orders.begin());
}

// An estimate as the choice weighs it: orders other than the starting one
// must win by a share (see kLowerOrderGain).
double weighed(uint64_t estimate, int32_t order, int32_t startOrder) {
    const double share = order < startOrder ? kLowerOrderGain : order > startOrder ? kHigherOrderGain : 0;
    return static_cast<double>(estimate) * (1 + share);
}

// Searches the orders for candidate `index`, starting at `start`: the two
// neighbours and the far probes (the lowest order and kHighProbe), then a
// walk from the best of them in each direction while the weighed estimate
// keeps falling (the curve is flat over the middle orders for sampled data
// and binaries, and falls only near its ends). One step that leaves the
// estimate as it is does not end the walk: on a small sample of a large
// binary two neighbouring orders can code to the same size while the next
// one is lower (libstdc++-6.dll: orders 16 and 24 the same, 32 lower on the
// sample, and 0.24% smaller than 16 on the whole file). Returns the order
// of the lowest weighed estimate.
int32_t searchOrder(CodingContext& context, Candidates& candidates, size_t index, const std::vector<int32_t>& orders,
                    size_t start, AutoProgress* progress) {
    Candidate& candidate = *candidates[index];
    const int32_t startOrder = orders[start];
    auto known = [&](size_t at) { return candidate.estimates.count(orders[at]) != 0; };
    auto weighedAt = [&](size_t at, double& value) {
        uint64_t estimate = 0;
        if (!estimateAt(candidate, orders[at], estimate))
            return false;
        value = weighed(estimate, orders[at], startOrder);
        return true;
    };
    std::vector<EstimateJob> jobs;
    std::vector<size_t> probes = {start > 0 ? start - 1 : start, start + 1 < orders.size() ? start + 1 : start, 0};
    for (size_t at = 0; at < orders.size(); ++at)
        if (orders[at] == kHighProbe)
            probes.push_back(at);
    for (size_t at : probes)
        if (!known(at)) {
            bool listed = false;
            for (const EstimateJob& job : jobs)
                listed = listed || job.order == orders[at];
            if (!listed)
                jobs.push_back({index, orders[at]});
        }
    runEstimates(context, candidates, jobs, progress, "weighing -t" + candidate.text + " at other orders", 0);
    size_t best = start;
    double lowest = 0;
    if (!weighedAt(start, lowest))
        return startOrder;
    for (size_t at = 0; at < orders.size(); ++at) {
        double value = 0;
        if (weighedAt(at, value) && value < lowest) {
            lowest = value;
            best = at;
        }
    }
    for (int direction : {-1, 1}) {
        size_t at = best;
        bool flat = false;  // the last step left the estimate as it was
        for (;;) {
            if (direction < 0 ? at == 0 : at + 1 >= orders.size())
                break;
            at = direction < 0 ? at - 1 : at + 1;
            if (!known(at))
                runEstimates(context, candidates, {{index, orders[at]}}, progress,
                             "weighing -t" + candidate.text + " -o" + std::to_string(orders[at]), 0);
            double value = 0;
            if (!weighedAt(at, value) || value > lowest || (value == lowest && flat))
                break;
            flat = value == lowest;
            if (!flat) {
                lowest = value;
                best = at;
            }
        }
    }
    return orders[best];
}

// One (candidate, order) pair with its estimate.
struct Ranked {
    size_t index;
    int32_t order;
    double estimate;  // weighed
};

std::vector<Ranked> rankEstimates(const Candidates& candidates, int32_t startOrder) {
    std::vector<Ranked> ranked;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i]->usable)
            for (const auto& entry : candidates[i]->estimates)
                ranked.push_back({i, entry.first,
                                  weighed(entry.second, entry.first, startOrder) *
                                      (candidates[i]->level >= 0 ? 1 + kSegmentationCaution : 1)});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.estimate < b.estimate; });
    return ranked;
}

// A finalist coded in full, with its marks kept until it is known to win.
struct Finalist {
    EntryChoice choice;
    int level = -1;
    std::vector<uint8_t> coded;
};

}  // namespace

const std::vector<std::string>& autoTrickTexts() {
    static const std::vector<std::string> texts = autoWholeFileTexts();
    return texts;
}

const std::vector<int>& autoSegmentationLevels() {
    static const std::vector<int> levels = {6, 4, 3, 2};
    return levels;
}

const std::vector<int32_t>& autoModelOrders() {
    static const std::vector<int32_t> orders = {3, 4, 5, 6, 8, 12, 16, 24, 32, 64, 128};
    return orders;
}

uint64_t autoChoiceMemory(uint64_t length, uint32_t megabytes) {
    // The candidates' streams of the sample kept until the finalists are
    // known (the whole-file tricks and a few segmentations).
    const uint64_t sample = static_cast<uint64_t>(static_cast<double>(length) * sampleShare(length) + 0.5);
    uint64_t copies = 0;
    for (const TrickRecord& trick : trickTable())
        copies = std::max<uint64_t>(copies, trick.workingCopies);
    const uint64_t kept = (autoTrickTexts().size() + autoSegmentationLevels().size()) * sample;
    return kept + copies * length + streamMemoryBound(length, megabytes, autoModelOrders().back()) + 2 * length;
}

std::string describeChoice(const EntryChoice& choice) {
    return "-t" + choice.trickText + " -o" + std::to_string(choice.order);
}

namespace {

// Joins the candidates' texts for the live line: "-t0 -t2 -t2(15)".
std::string textsOf(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += (joined.empty() ? "-t" : " -t") + text;
    return joined;
}

}  // namespace

EntryChoice encodeAutoChoice(CodingContext& context, const StreamBuffer& data, const CandidateBuilder& build,
                             const CandidateCoder& code, uint32_t effort, std::vector<uint8_t>& body) {
    const bool exhaustive = effort == kExhaustiveEffort;
    const double share = exhaustive ? 1.0 : sampleShare(static_cast<uint64_t>(data.capacity));
    const int32_t startOrder = context.modelOrder;
    const uint64_t length = static_cast<uint64_t>(data.capacity);
    // The live line only where the entry shows live progress (a terminal).
    AutoProgress shown(showsLiveProgress(context) ? context.line : nullptr);
    AutoProgress* progress = shown.shown() ? &shown : nullptr;
    CodingContext quiet = context;
    quiet.line = nullptr;
    quiet.progress = progress != nullptr ? AutoProgress::hook() : nullptr;

    Candidates candidates;
    const std::unique_ptr<StreamBuffer> sample(sampleData(data, share));
    const uint64_t sampled = static_cast<uint64_t>(sample->capacity);
    // What the stages are expected to code until their work is known.
    const uint64_t trickStage = autoTrickTexts().size() * sampled;
    const uint64_t groupStage = 2 * autoSegmentationLevels().size() * sampled;
    const uint64_t orderStage = (exhaustive ? autoModelOrders().size() : 4) * (sampled + sampled / 2);
    if (progress != nullptr) {
        progress->expect(trickStage + groupStage + orderStage + length);
        progress->begin("building " + textsOf(autoTrickTexts()), 0, 0);
    }
    addTrickCandidates(quiet, build, *sample, candidates);
    // The header stream of the plain coding stands for the header of every candidate.
    uint64_t headerBytes = 0;
    {
        CodingContext own = quiet;
        own.modelOrder = startOrder;
        StreamBuffer* header = candidates[0]->lists[0];
        StreamBuffer* streams = header->next;
        header->next = nullptr;
        headerBytes = codedListSize(own, header);
        header->next = streams;
    }
    std::vector<EstimateJob> jobs;
    std::vector<std::string> texts;
    for (size_t i = 0; i < candidates.size(); ++i) {
        jobs.push_back({i, startOrder});
        texts.push_back(candidates[i]->text);
    }
    runEstimates(quiet, candidates, jobs, progress, "weighing " + textsOf(texts), trickStage);
    if (data.capacity > 0) {
        std::string levels;
        for (int level : autoSegmentationLevels())
            levels += (levels.empty() ? "-t1(" : " -t1(") + std::to_string(level) + ")";
        if (progress != nullptr)
            progress->begin("weighing groups of " + levels, groupStage, groupStage);
        addSegmentationCandidates(quiet, *sample, headerBytes, exhaustive, progress, candidates);
    }

    std::vector<int32_t> orders = autoModelOrders();
    const size_t start = orderIndex(orders, startOrder);
    if (exhaustive) {
        jobs.clear();
        for (size_t i = 0; i < candidates.size(); ++i)
            for (int32_t order : orders)
                if (order != startOrder)
                    jobs.push_back({i, order});
        runEstimates(quiet, candidates, jobs, progress, "weighing every candidate at every order", orderStage);
    } else {
        const size_t best = bestAt(candidates, startOrder);
        if (best < candidates.size() && data.capacity <= kTinyEntry) {
            // Coding costs next to nothing: the best trick at every order.
            jobs.clear();
            for (int32_t order : orders)
                if (order != startOrder)
                    jobs.push_back({best, order});
            runEstimates(quiet, candidates, jobs, progress, "weighing -t" + candidates[best]->text + " at every order",
                         orderStage);
        } else if (best < candidates.size()) {
            if (progress != nullptr)
                progress->begin("weighing -t" + candidates[best]->text + " at other orders", 0, orderStage);
            const int32_t order = searchOrder(quiet, candidates, best, orders, start, progress);
            uint64_t lowest = 0;
            estimateAt(*candidates[best], startOrder, lowest);
            jobs.clear();
            texts.clear();
            if (order != startOrder)
                for (size_t i = 0; i < candidates.size(); ++i) {
                    uint64_t estimate = 0;
                    if (i != best && estimateAt(*candidates[i], startOrder, estimate) &&
                        static_cast<double>(estimate) <= static_cast<double>(lowest) * (1 + kOrderMargin)) {
                        jobs.push_back({i, order});
                        texts.push_back(candidates[i]->text);
                    }
                }
            runEstimates(quiet, candidates, jobs, progress,
                         "weighing " + textsOf(texts) + " -o" + std::to_string(order), 0);
        }
    }

    // The finalists: the best estimate and those close to it.
    const std::vector<Ranked> ranked = rankEstimates(candidates, exhaustive ? 0 : startOrder);
    std::vector<Finalist> finalists;
    for (const Ranked& entry : ranked) {
        // Weighed whole, a whole-file trick's estimate is its size.
        const size_t most = exhaustive ? 3 : share >= 1.0 ? 1 : data.capacity <= kMiddleEntry ? 2 : 1;
        if (finalists.size() >= most)
            break;
        if (!finalists.empty() && entry.estimate > ranked[0].estimate * (1 + kFinalMargin))
            break;
        finalists.emplace_back();
        finalists.back().choice.trickText = candidates[entry.index]->text;
        finalists.back().choice.order = entry.order;
        finalists.back().level = candidates[entry.index]->level;
    }
    // A sample judges a segmentation less surely than a whole-file trick (its
    // groups are not those of the whole data): up to kMiddleEntry bytes, the
    // best of the other kind than the leader is coded too when it is close.
    if (!exhaustive && !ranked.empty() && data.capacity <= kMiddleEntry) {
        const bool leaderSegments = candidates[ranked[0].index]->level >= 0;
        for (const Ranked& entry : ranked) {
            const Candidate& rival = *candidates[entry.index];
            if ((rival.level >= 0) == leaderSegments)
                continue;
            if (entry.estimate <= ranked[0].estimate * (1 + (share >= 1.0 ? kFinalMargin : kRivalMargin))) {
                finalists.emplace_back();
                finalists.back().choice.trickText = rival.text;
                finalists.back().choice.order = entry.order;
                finalists.back().level = rival.level;
            }
            break;
        }
    }
    candidates.clear();
    if (finalists.empty()) {
        finalists.emplace_back();
        finalists.back().choice.trickText = "0";
        finalists.back().choice.order = startOrder;
    }

    if (progress != nullptr) {
        std::string what;
        for (const Finalist& finalist : finalists)
            what += (what.empty() ? "coding " : ", ") + describeChoice(finalist.choice);
        progress->begin(what, finalists.size() * length, length);
    }
    LineSequence marks(nullptr, finalists.size(), true);
    CandidateFailures errors;
    runCandidateJobs(context, finalists.size(), [&](size_t i) {
        // A segmentation weighed on a sample: the groups of the whole data
        // take their tricks by samples of each group.
        if (finalists[i].level >= 0 && share < 1.0) {
            CodingContext own = quiet;
            own.modelOrder = finalists[i].choice.order;
            GroupedChoice grouped;
            if (chooseGroupTricks(own, data, finalists[i].level, share, finalGroupTrickCandidates(), nullptr,
                                  grouped))
                finalists[i].choice.trickText = grouped.trickText;
        }
        const AutoProgress::Scope scope(progress, length);
        // The finalist's marks on its own kept line (the winner's are shown), its progress on the live line.
        MarksOnLine shown(marks.line(i), quiet.progress);
        CodingContext own = context;
        own.line = marks.line(i);
        own.modelOrder = finalists[i].choice.order;
        own.progress = &shown;
        StreamBuffer* list = build(own, finalists[i].choice, nullptr);
        code(own, list, finalists[i].coded);
    }, errors, [&](size_t i) {
        return trickMemory(finalists[i].choice.trickText, length) +
               codingMemory(context, length, finalists[i].choice.order);
    });
    rethrowCancellation(errors);
    size_t best = finalists.size();
    for (size_t i = 0; i < finalists.size(); ++i)
        if (!errors[i] && (best == finalists.size() || finalists[i].coded.size() < finalists[best].coded.size()))
            best = i;
    if (best == finalists.size())
        std::rethrow_exception(errors[0]);
    body.insert(body.end(), finalists[best].coded.begin(), finalists[best].coded.end());
    if (context.line != nullptr)
        context.line->write(marks.line(best)->keptText());
    return finalists[best].choice;
}
