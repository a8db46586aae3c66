#include "grid.h"

#include <QtGlobal>

namespace quorvel {

std::optional<GridFactors> FindGridFactors(int n) {
    if (n <= 0)
        return std::nullopt;
    // Divisors pair up around the square root, so the middle one of the ordered list (or the lower of the
    // middle two) is the largest divisor not above it: found by walking down from the root, not from 1 to n.
    int rows = 1;
    while (qint64(rows + 1) * (rows + 1) <= n)
        ++rows;
    while (n % rows != 0)
        --rows;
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
