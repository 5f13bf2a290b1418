#pragma once

// Grid indices of one voxel of the box grid (x slowest, z fastest in every
// listing of the grid).
struct Voxel {
    int x;
    int y;
    int z;
    Voxel(int i, int j, int k) : x(i), y(j), z(k) {}
};
