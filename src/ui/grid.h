#pragma once

#include <optional>

namespace quorvel {

struct GridFactors {
    int columns = 0;
    int rows = 0;
};

// The largest divisor of n not above its square root as rows, n / rows as columns; nothing for n <= 0.
std::optional<GridFactors> FindGridFactors(int n);

// The grid for count visible cells on a screen of screenWidth: at least two cells, widened one cell at a
// time until the window fits. When none fits, the narrowest grid tried.
GridFactors ChooseGrid(int count, int cellWidth, int frameWidth, int screenWidth);

} // namespace quorvel
