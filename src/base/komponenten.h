// Strongly connected components of a directed graph given as adjacency lists over 0 … n − 1
// (Tarjan's algorithm), as a loop over an explicit stack: no recursion as deep as the graph.
#pragma once

#include <cstddef>
#include <vector>

namespace talvor::base {

// Every component once, in the order Tarjan's algorithm completes them. Edges to nodes outside
// 0 … n − 1 are ignored.
std::vector<std::vector<size_t>> starkeKomponenten(const std::vector<std::vector<size_t>>& adj);

}  // namespace talvor::base
