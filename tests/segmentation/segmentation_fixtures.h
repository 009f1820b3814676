// Synthetic data of unlike kinds for the segmentation tests, from fixed seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

struct Segment;

// Lower-case words of a small vocabulary separated by blanks, with line ends.
Bytes wordText(size_t n, uint32_t seed);
// A slowly varying 8-bit signal: neighbouring bytes differ by a few units.
Bytes smoothSignal(size_t n, uint32_t seed);

Bytes joinBytes(std::initializer_list<Bytes> parts);

// The pieces of each group as (start, length), groups in their chain order.
using PieceList = std::vector<std::pair<uint32_t, uint32_t>>;
std::vector<PieceList> describeGroups(const Segment* groups);
