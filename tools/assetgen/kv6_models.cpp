// Writes every voxel model the client loads (kv6/) under the run directory given as
// argv[1]. Shapes are painted from boxes and lines in model axes: x across (+x is the
// player's left), y forward, z up. Pure black voxels are the ones the game paints in the
// team colour, so shirts, sleeves, trousers, helmets, flags and bases are black here.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "file.h"
#include "kv6.h"

namespace {

constexpr uint32_t TEAM = 0x000000;  // 0xRRGGBB
constexpr uint32_t SKIN = 0xD8A07A, SKIN_DARK = 0xB07A58, EYE = 0x202830;
constexpr uint32_t BOOT = 0x3A2A1C, BELT = 0x4A3A24, HAIR = 0x40301E;
constexpr uint32_t STEEL = 0x3A3C40, STEEL_LIGHT = 0x6A6E74, WOOD = 0x7A4E2A, WOOD_DARK = 0x5A381E;
constexpr uint32_t BRASS = 0xC8A040, RED_SHELL = 0xA02820, OLIVE = 0x4E5A2A;

struct Shape {
    int xs, ys, zs;
    std::map<std::tuple<int, int, int>, uint32_t> cells;
    Shape(int x, int y, int z) : xs(x), ys(y), zs(z) {}
    void set(int x, int y, int z, uint32_t rgb) {
        if (x < 0 || y < 0 || z < 0 || x >= xs || y >= ys || z >= zs) return;
        cells[{x, y, z}] = rgb;
    }
    // Inclusive box.
    void box(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t rgb) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++) set(x, y, z, rgb);
    }
    // A bar of square cross-section `w` from point a to point b.
    void bar(float ax, float ay, float az, float bx, float by, float bz, int w, uint32_t rgb) {
        const float len = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay) + (bz - az) * (bz - az));
        const int steps = (int)std::ceil(len * 2) + 1;
        for (int i = 0; i <= steps; i++) {
            const float t = (float)i / steps;
            const int x = (int)std::floor(ax + (bx - ax) * t), y = (int)std::floor(ay + (by - ay) * t),
                      z = (int)std::floor(az + (bz - az) * t);
            box(x, y, z, x + w - 1, y + w - 1, z + w - 1, rgb);
        }
    }
    // Ellipsoid inside the box.
    void blob(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t rgb) {
        const float cx = (x0 + x1) / 2.0f, cy = (y0 + y1) / 2.0f, cz = (z0 + z1) / 2.0f;
        const float rx = (x1 - x0) / 2.0f + 0.5f, ry = (y1 - y0) / 2.0f + 0.5f, rz = (z1 - z0) / 2.0f + 0.5f;
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++) {
                    const float dx = (x - cx) / rx, dy = (y - cy) / ry, dz = (z - cz) / rz;
                    if (dx * dx + dy * dy + dz * dz <= 1.0f) set(x, y, z, rgb);
                }
    }
};

// Pivot given with its height above the bottom, as the game measures it.
bool write(const std::filesystem::path& dir, const char* name, const Shape& s, float px, float py, float pz_bottom) {
    std::vector<Kv6Voxel> voxels;
    for (const auto& [at, rgb] : s.cells) {
        const auto [x, y, z] = at;
        // Kv6Voxel colour bytes in memory: blue, green, red.
        voxels.push_back({(uint16_t)x, (uint16_t)y, (uint16_t)z, 0, (rgb & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF0000)});
    }
    const std::vector<uint8_t> bytes = kv6_encode((uint16_t)s.xs, (uint16_t)s.ys, (uint16_t)s.zs, px, py, s.zs - pz_bottom, voxels);
    const std::string path = (dir / name).string();
    return file_write_atomic(path.c_str(), bytes.data(), bytes.size());
}

Shape head() {
    Shape s(6, 6, 6);
    s.box(0, 0, 0, 5, 5, 3, SKIN);
    s.box(0, 0, 4, 5, 5, 5, TEAM);  // helmet
    s.box(0, 5, 4, 5, 5, 4, TEAM);
    s.box(1, 5, 2, 1, 5, 2, EYE);
    s.box(4, 5, 2, 4, 5, 2, EYE);
    s.box(2, 5, 1, 3, 5, 1, SKIN_DARK);  // mouth
    s.box(0, 0, 1, 5, 0, 3, HAIR);
    return s;
}

Shape torso() {
    Shape s(8, 4, 9);
    s.box(0, 0, 1, 7, 3, 8, TEAM);
    s.box(0, 0, 0, 7, 3, 0, BELT);
    s.box(3, 3, 0, 4, 3, 0, BRASS);  // buckle
    s.box(2, 3, 8, 5, 3, 8, SKIN);   // neck opening
    return s;
}

// Bent forward: every layer up sits further forward.
Shape torso_crouched() {
    Shape s(8, 8, 7);
    for (int z = 0; z < 7; z++) {
        const int y0 = z * 4 / 6;
        s.box(0, y0, z, 7, y0 + 3, z, z == 0 ? BELT : TEAM);
    }
    s.box(2, 7, 6, 5, 7, 6, SKIN);
    return s;
}

Shape leg() {
    Shape s(3, 5, 12);
    s.box(0, 0, 2, 2, 2, 11, TEAM);
    s.box(0, 0, 0, 2, 4, 1, BOOT);
    return s;
}

// Thigh forward, shin straight down at the knee.
Shape leg_crouched() {
    Shape s(3, 7, 8);
    s.box(0, 0, 5, 2, 6, 7, TEAM);
    s.box(0, 4, 2, 2, 6, 4, TEAM);
    s.box(0, 4, 0, 2, 6, 1, BOOT);
    return s;
}

// Both arms reaching forward from the shoulders to the held tool, which sits 3.4 voxels
// to the right of the centre and 10 in front.
Shape arms() {
    Shape s(12, 14, 4);
    s.bar(1.0f, 0, 1, 2.2f, 8.0f, 1, 2, TEAM);      // right arm, sleeve
    s.box(2, 8, 1, 3, 10, 2, SKIN);                  // right hand at the grip
    s.bar(9.0f, 0, 1, 4.5f, 11.0f, 1, 2, TEAM);     // left arm, crossing in front
    s.box(3, 11, 1, 5, 13, 2, SKIN);                 // left hand under the barrel
    return s;
}

Shape corpse() {
    Shape s(8, 18, 4);
    s.box(1, 0, 0, 2, 7, 1, TEAM);  // legs
    s.box(5, 0, 0, 6, 7, 1, TEAM);
    s.box(1, 0, 0, 2, 1, 2, BOOT);
    s.box(5, 0, 0, 6, 1, 2, BOOT);
    s.box(0, 8, 0, 7, 13, 2, TEAM);  // torso
    s.box(0, 13, 0, 7, 13, 2, BELT);
    s.box(2, 14, 0, 5, 17, 3, SKIN);  // head
    s.box(2, 14, 3, 5, 17, 3, TEAM);
    return s;
}

// A pole with the team's flag.
Shape intel() {
    Shape s(6, 2, 9);
    s.box(0, 0, 0, 0, 1, 8, WOOD);
    s.box(1, 0, 4, 5, 1, 8, TEAM);
    s.box(0, 0, 0, 2, 1, 0, STEEL);
    return s;
}

// A stone platform with the team's colour on top and a post in the middle.
Shape command_post() {
    Shape s(7, 7, 4);
    s.box(0, 0, 0, 6, 6, 0, STEEL_LIGHT);
    s.box(1, 1, 1, 5, 5, 1, TEAM);
    s.box(3, 3, 2, 3, 3, 3, STEEL);
    return s;
}

// Guns lie along +y with the muzzle at the front; all 3 wide, centred on x = 1.
Shape rifle() {
    Shape s(3, 34, 7);
    s.box(1, 12, 4, 1, 33, 4, STEEL);      // long thin barrel
    s.box(0, 8, 3, 2, 20, 4, WOOD);        // fore-end
    s.box(0, 0, 2, 2, 7, 4, WOOD);         // stock
    s.box(0, 0, 1, 2, 3, 1, WOOD_DARK);
    s.box(1, 10, 5, 1, 14, 5, STEEL);      // scope rail
    s.box(0, 14, 5, 2, 18, 6, STEEL_LIGHT);  // scope
    s.box(1, 9, 1, 1, 10, 2, STEEL);       // trigger
    return s;
}

Shape smg() {
    Shape s(3, 20, 9);
    s.box(0, 4, 4, 2, 15, 6, STEEL);       // boxy receiver
    s.box(1, 15, 5, 1, 19, 5, STEEL_LIGHT);
    s.box(1, 9, 0, 1, 11, 3, STEEL);       // magazine straight down
    s.box(0, 5, 1, 2, 6, 3, WOOD_DARK);    // grip
    s.box(1, 0, 5, 1, 3, 5, STEEL);        // wire stock
    s.box(1, 0, 3, 1, 0, 5, STEEL);
    return s;
}

Shape shotgun() {
    Shape s(3, 30, 6);
    s.box(0, 10, 3, 2, 29, 4, STEEL);      // thick barrel
    s.box(0, 14, 1, 2, 20, 2, WOOD);       // pump
    s.box(0, 0, 1, 2, 9, 3, WOOD);         // stock
    s.box(0, 8, 3, 2, 11, 4, STEEL_LIGHT);  // receiver
    s.box(1, 29, 5, 1, 29, 5, STEEL_LIGHT);  // bead sight
    return s;
}

Shape spade() {
    Shape s(5, 30, 3);
    s.box(2, 0, 1, 2, 21, 1, WOOD);        // handle
    s.box(1, 0, 1, 3, 1, 1, WOOD_DARK);    // grip
    s.box(0, 22, 0, 4, 29, 2, STEEL_LIGHT);  // blade
    s.box(2, 22, 1, 2, 23, 1, STEEL);
    return s;
}

Shape block() {
    Shape s(8, 8, 8);
    s.box(0, 0, 0, 7, 7, 7, 0xB0B0B0);
    return s;
}

Shape grenade() {
    Shape s(5, 5, 8);
    s.blob(0, 0, 0, 4, 4, 6, OLIVE);
    s.box(2, 2, 6, 2, 2, 7, STEEL_LIGHT);
    s.box(2, 3, 5, 2, 4, 7, STEEL);  // lever
    return s;
}

Shape tracer(int length, uint32_t rgb) {
    Shape s(1, length, 1);
    s.box(0, 0, 0, 0, length - 1, 0, rgb);
    return s;
}

Shape casing(int width, int length, uint32_t body) {
    Shape s(width, length, width);
    s.box(0, 0, 0, width - 1, length - 1, width - 1, body);
    s.box(0, 0, 0, width - 1, 0, width - 1, BRASS);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s RUN_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "kv6";
    std::filesystem::create_directories(dir);
    struct Item {
        const char* name;
        Shape shape;
        float px, py, pz;  // pivot, height above the bottom
    } items[] = {
        // Body parts hang from the neck: the head above it, torso and legs below.
        {"playerdead.kv6", corpse(), 4, 9, 3},
        {"playerhead.kv6", head(), 2.5f, 2.5f, 0.5f},
        {"playertorso.kv6", torso(), 3.5f, 1.5f, 9.5f},
        {"playertorsoc.kv6", torso_crouched(), 3.5f, 6.5f, 6.5f},
        {"playerarms.kv6", arms(), 6, 0, 2},
        {"playerleg.kv6", leg(), 1, 1.5f, 12},
        {"playerlegc.kv6", leg_crouched(), 1, 1.5f, 7},
        {"intel.kv6", intel(), 0.5f, 1, 0},
        {"cp.kv6", command_post(), 3.5f, 3.5f, 0},
        // Tools are held at their grip.
        {"semi.kv6", rifle(), 1.5f, 9, 2},
        {"smg.kv6", smg(), 1.5f, 6, 3},
        {"shotgun.kv6", shotgun(), 1.5f, 10, 2},
        {"spade.kv6", spade(), 2.5f, 2, 1.5f},
        {"block.kv6", block(), 4, 4, 4},
        {"grenade.kv6", grenade(), 2.5f, 2.5f, 3.5f},
        {"semitracer.kv6", tracer(16, 0xFFD040), 0.5f, 8, 0.5f},
        {"smgtracer.kv6", tracer(10, 0xFFB030), 0.5f, 5, 0.5f},
        {"shotguntracer.kv6", tracer(6, 0xFF8020), 0.5f, 3, 0.5f},
        {"semicasing.kv6", casing(2, 6, BRASS), 1, 3, 1},
        {"smgcasing.kv6", casing(2, 4, BRASS), 1, 2, 1},
        {"shotguncasing.kv6", casing(3, 7, RED_SHELL), 1.5f, 3.5f, 1.5f},
    };
    for (const Item& it : items)
        if (!write(dir, it.name, it.shape, it.px, it.py, it.pz)) return 1;
    return 0;
}
