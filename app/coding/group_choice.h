// Per-group trick texts for a segmentation under -a: each group of a search takes the trick its estimate favours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class AutoProgress;
struct CodingContext;
struct StreamBuffer;

// A segmentation candidate: the trick text that states its level and the
// trick of every group, and what each group becomes under that trick.
struct GroupedChoice {
    std::string trickText;              // "1(L)", then ",(0)(T)" and ",(K)(T)" where a group departs from "3"
    std::vector<StreamBuffer*> lists;   // each group's sample's streams under its trick, owned
    uint64_t recordBytes = 0;           // estimated coded size of the piece records and group trick bytes, times the share
    uint64_t codedSize = 0;             // what the lists code to at the order they were chosen at
    uint32_t groups = 0;

    GroupedChoice() = default;
    GroupedChoice(const GroupedChoice&) = delete;
    GroupedChoice& operator=(const GroupedChoice&) = delete;
    ~GroupedChoice();
};

// The tricks a group may take, in order of preference on a tie (the
// segmentation's default first, so that its text stays short): while
// segmentations are weighed against the whole-file tricks on a sample, and
// (a few more) when the groups of the chosen one on the whole data, or of
// any one under -a(9), take their tricks.
const std::vector<std::string>& groupTrickCandidates();
const std::vector<std::string>& finalGroupTrickCandidates();

// Runs the segmentation search at `level` (0..9) on `data` and chooses each
// group's trick by the coded size of a sample of `share` of the group under
// each trick of `texts`, at the context's order (using its worker pool; the
// bytes coded are counted in `progress`, when given).
// False when the search finds a single group, or more groups than a trick
// text can name one by one: then segmentation adds nothing a whole-file
// trick would not do.
bool chooseGroupTricks(CodingContext& context, const StreamBuffer& data, int level, double share,
                       const std::vector<std::string>& texts, AutoProgress* progress, GroupedChoice& choice);

// Builds the segmentation text for `level` from each group's trick text (in
// order of position): the most frequent text becomes every group's, and each
// group that differs is named by its number (1..999).
std::string groupedTrickText(int level, const std::vector<std::string>& groupTexts);
