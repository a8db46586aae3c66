#include "grid.h"

#include <vector>

namespace quorvel {

std::optional<GridFactors> FindGridFactors(int n) {
    if (n <= 0)
        return std::nullopt;
    std::vector<int> divisors;
    for (int d = 1; d <= n; ++d) {
        if (n % d == 0)
            divisors.push_back(d);
    }
    const size_t m = divisors.size();
    const int rows = (m % 2 == 1) ? divisors[(m + 1) / 2 - 1] : divisors[m / 2 - 1];
    return GridFactors{n / rows, rows};
}

GridFactors ChooseGrid(int count, int cellWidth, int frameWidth, int screenWidth) {
    const int start = count < 2 ? 2 : count;
    // Growing the count only helps until a near-square grid has been seen; when even that is too wide
    // (a tiny screen), the narrowest grid tried is taken instead of searching without end.
    const int limit = start * 2 + 16;
    GridFactors narrowest = *FindGridFactors(start);
    for (int n = start; n <= limit; ++n) {
        const GridFactors grid = *FindGridFactors(n);
        if (grid.columns * cellWidth + frameWidth <= screenWidth)
            return grid;
        if (grid.columns < narrowest.columns)
            narrowest = grid;
    }
    return narrowest;
}

} // namespace quorvel
