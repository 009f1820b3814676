// The per-group trick texts of the segmentation trick: ",(K)(T)" after its level.
#pragma once

struct Segment;

// Reads the list of per-group trick texts at `position`: each entry is ','
// then a group number K in parentheses (0: every group; 1 or 2..999: that
// group, counted in order of position), one more character, and the trick
// text T that starts there. A later entry replaces an earlier one for the
// groups it names. Sets the `trickText` of the groups named and returns the
// position after the list. A list that ends right after (K) gives the empty
// text (trick 0).
const char* assignGroupTrickTexts(const char* position, Segment* groups);
