#include "kv6_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "log.h"

namespace {

void gl_normal_of(uint32_t color, int8_t out[3]) {
    const float* n = kv6_normals[kv6_normal_index(color)];
    const float gl[3] = {n[0], -n[2], n[1]};
    for (int i = 0; i < 3; i++) out[i] = (int8_t)std::clamp((int)std::lround(gl[i] * 128), -128, 127);
}

// Per face bit, in model axes (x, file y, height): the direction a row runs, the direction
// rows step, the shade, and which cube face of the tesselator (-x, +x, -y, +y, -z, +z in
// world axes) it is.
struct face_rule {
    uint8_t bit;
    int row[3], step[3];
    float shade;
    int cube_face;
    int8_t normal[3];  // GL normal of the face itself, world axes
};
constexpr face_rule FACES[6] = {
    {KV6_FACE_TOP, {0, 1, 0}, {1, 0, 0}, 1.0f, 3, {0, 127, 0}},
    {KV6_FACE_BOTTOM, {0, 1, 0}, {1, 0, 0}, 0.6f, 2, {0, -127, 0}},
    {KV6_FACE_NEG_Y, {0, 0, -1}, {1, 0, 0}, 0.95f, 4, {0, 0, -127}},
    {KV6_FACE_POS_Y, {0, 0, -1}, {1, 0, 0}, 0.9f, 5, {0, 0, 127}},
    {KV6_FACE_NEG_X, {0, 1, 0}, {0, 0, -1}, 0.85f, 0, {-127, 0, 0}},
    {KV6_FACE_POS_X, {0, 1, 0}, {0, 0, -1}, 0.8f, 1, {127, 0, 0}},
};

// A face's colour in the mesh: the voxel's own (white for team voxels and colorized
// models, which the texture unit colours) times the face's shade.
uint32_t face_rgba(bool colorize, uint32_t color, const face_rule& f) {
    const bool white = kv6_is_team_voxel(color) || colorize;
    const int base[3] = {white ? 255 : kv6_red(color), white ? 255 : kv6_green(color), white ? 255 : kv6_blue(color)};
    return tesselator_rgba((uint32_t)(base[0] * f.shade), (uint32_t)(base[1] * f.shade), (uint32_t)(base[2] * f.shade), 255);
}

int side_along(const Kv6Shape* m, const int dir[3]) { return dir[0] ? m->xsiz : dir[1] ? m->ysiz : m->zsiz; }

// Where a face's shade stands in an ascending list of shades; -1 when it is not listed.
long shade_index(const uint64_t* shades, size_t count, uint8_t face_bit, uint32_t color) {
    const uint64_t key = uint64_t(face_bit) << 32 | color;
    const uint64_t* end = shades + count;
    const uint64_t* it = std::lower_bound(shades, end, key);
    return it != end && *it == key ? it - shades : -1;
}

// The class of a face's shade in alike (kv6_alike); -1 when it is not listed.
int shade_class(const kv6_alike& alike, uint8_t face_bit, uint32_t color) {
    const long i = shade_index(alike.shades, alike.count, face_bit, color);
    return i < 0 ? -1 : alike.classes[i];
}

// Whether faces of voxel colours a and b may share a rectangle: one colour, and under
// KV6_MERGE_NORMAL one normal too, or with alike instead their shades' classes match;
// under KV6_MERGE_SHAPE any two.
bool joins(uint8_t face_bit, uint32_t a, uint32_t b, kv6_merge merge, const kv6_alike* alike) {
    if (merge == KV6_MERGE_SHAPE) return true;
    if (alike && alike->shades) return shade_class(*alike, face_bit, a) == shade_class(*alike, face_bit, b);
    return !((a ^ b) & (merge == KV6_MERGE_NORMAL ? 0xFFFFFFFF : 0xFFFFFF));  // the normal index is the top byte
}

// Grows the face of voxel v into R rows of N faces that join it (joins) and are not yet
// consumed, marking them; N = 0 when the face itself was consumed already.
void merge_face(const Kv6Shape* m, int32_t v, uint8_t* consumed, const face_rule& f, kv6_merge merge,
                const kv6_alike* alike, int* rows, int* per_row) {
    const Kv6Voxel& s = m->voxels[v];
    if (consumed[v] & f.bit) {
        *rows = *per_row = 0;
        return;
    }
    if (merge == KV6_MERGE_NONE) {
        consumed[v] |= f.bit;
        *rows = *per_row = 1;
        return;
    }
    int n_max = side_along(m, f.row), r_max = side_along(m, f.step);
    if (alike && alike->max_side > 0) n_max = std::min(n_max, alike->max_side), r_max = std::min(r_max, alike->max_side);
    int n = 0, r = 0;
    for (; r < r_max; r++) {
        const int limit = r == 0 ? n_max : n;
        int i = 0;
        for (; i < limit; i++) {
            const int32_t w = kv6_find_voxel(m, s.x + f.row[0] * i + f.step[0] * r, s.y + f.row[1] * i + f.step[1] * r,
                                         s.z + f.row[2] * i + f.step[2] * r);
            if (w < 0 || !(m->voxels[w].visfaces & f.bit) || !joins(f.bit, s.color, m->voxels[w].color, merge, alike) ||
                (consumed[w] & f.bit))
                break;
            consumed[w] |= f.bit;
        }
        if (r == 0) {
            n = i;
        } else if (i < n) {
            for (int k = 0; k < i; k++) {
                const int32_t w = kv6_find_voxel(m, s.x + f.row[0] * k + f.step[0] * r, s.y + f.row[1] * k + f.step[1] * r,
                                             s.z + f.row[2] * k + f.step[2] * r);
                consumed[w] &= (uint8_t)~f.bit;
            }
            break;
        }
    }
    *rows = r;
    *per_row = n;
}

// The quad of a merged rectangle in world axes (x, height, file y), wound counter-clockwise
// seen from outside.
void face_quad_corners(const Kv6Voxel& s, const face_rule& f, int rows, int per_row, int16_t q[12]) {
    // Box corners: the voxel's cell, grown along the row and step directions.
    int lo[3] = {s.x, s.y, s.z}, hi[3] = {s.x + 1, s.y + 1, s.z + 1};
    for (int a = 0; a < 3; a++) {
        const int grow = f.row[a] * (per_row - 1) + f.step[a] * (rows - 1);
        if (grow > 0) hi[a] += grow;
        if (grow < 0) lo[a] += grow;
    }
    static const uint8_t corners[6][4][3] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
        {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
    };
    // World axis w takes model axis: x <- x, y <- height, z <- file y.
    const int world_lo[3] = {lo[0], lo[2], lo[1]}, world_hi[3] = {hi[0], hi[2], hi[1]};
    for (int c = 0; c < 4; c++)
        for (int a = 0; a < 3; a++)
            q[c * 3 + a] = (int16_t)(corners[f.cube_face][c][a] ? world_hi[a] : world_lo[a]);
}
void add_face_quad(tesselator* t, const Kv6Voxel& s, const face_rule& f, int rows, int per_row) {
    int16_t q[12];
    face_quad_corners(s, f, rows, per_row, q);
    tesselator_add_quad(t, q);
}

}  // namespace

void kv6_build_polygons(const Kv6Shape* m, bool colorize, kv6_merge merge, tesselator* main, tesselator* team,
                        const kv6_alike* alike) {
    if (m->voxel_count <= 0) return;
    uint8_t* consumed = (uint8_t*)calloc((size_t)m->voxel_count, 1);
    CHECK_ALLOCATION_ERROR(consumed);
    for (int32_t i = 0; i < m->voxel_count; i++) {
        const Kv6Voxel& v = m->voxels[i];
        tesselator* t = kv6_is_team_voxel(v.color) ? team : main;
        int8_t n[3];
        gl_normal_of(v.color, n);
        tesselator_set_normal(t, n[0], n[1], n[2]);
        for (const face_rule& f : FACES) {
            if (!(v.visfaces & f.bit)) continue;
            int rows, per_row;
            merge_face(m, i, consumed, f, merge, merge == KV6_MERGE_NORMAL ? alike : nullptr, &rows, &per_row);
            if (rows == 0 || per_row == 0) continue;  // taken by an earlier rectangle
            if (merge == KV6_MERGE_FLAT) tesselator_set_normal(t, f.normal[0], f.normal[1], f.normal[2]);
            tesselator_set_color(t, face_rgba(colorize, v.color, f));
            add_face_quad(t, v, f, rows, per_row);
        }
    }
    free(consumed);
}

void kv6_build_points(const Kv6Shape* m, kv6_points* main, kv6_points* team) {
    for (int32_t i = 0; i < m->voxel_count; i++) {
        const Kv6Voxel& v = m->voxels[i];
        kv6_points* p = kv6_is_team_voxel(v.color) ? team : main;
        p->positions.push_back((v.x - m->xpiv + 0.5f) * m->scale);
        p->positions.push_back((v.z - m->zpiv + 0.5f) * m->scale);
        p->positions.push_back((v.y - m->ypiv + 0.5f) * m->scale);
        p->colors.push_back(tesselator_rgba(kv6_red(v.color), kv6_green(v.color), kv6_blue(v.color), 255));
        int8_t n[3];
        gl_normal_of(v.color, n);
        p->normals.insert(p->normals.end(), n, n + 3);
        p->faces.push_back(v.visfaces);
    }
}

std::vector<uint64_t> kv6_face_shades(const Kv6Shape* m) {
    std::vector<uint64_t> shades;
    for (int32_t i = 0; i < m->voxel_count; i++)
        for (const face_rule& f : FACES)
            if (m->voxels[i].visfaces & f.bit) shades.push_back(uint64_t(f.bit) << 32 | m->voxels[i].color);
    std::sort(shades.begin(), shades.end());
    shades.erase(std::unique(shades.begin(), shades.end()), shades.end());
    return shades;
}

void kv6_build_sheets(const Kv6Shape* m, const uint64_t* shades, size_t shade_count, int max_side, kv6_sheets* out) {
    *out = kv6_sheets{};
    if (m->voxel_count <= 0 || shade_count > UINT16_MAX) return;
    const kv6_alike cap = {nullptr, nullptr, 0, std::clamp(max_side, 1, KV6_SHEET_SIDE_MAX)};
    std::vector<uint8_t> consumed((size_t)m->voxel_count, 0);
    for (int32_t i = 0; i < m->voxel_count; i++) {
        const Kv6Voxel& v = m->voxels[i];
        for (const face_rule& f : FACES) {
            if (!(v.visfaces & f.bit)) continue;
            int rows, per_row;
            merge_face(m, i, consumed.data(), f, KV6_MERGE_SHAPE, &cap, &rows, &per_row);
            if (rows == 0 || per_row == 0) continue;
            kv6_sheet sheet = {};
            face_quad_corners(v, f, rows, per_row, sheet.corners);
            sheet.w = (uint16_t)per_row, sheet.h = (uint16_t)rows;
            sheet.first = (uint32_t)out->texels.size();
            // A corner's place along the row and step, from the first face's edge; model
            // axes x, file y, height sit at world axes 0, 2, 1.
            const int world_axis[3] = {0, 2, 1};
            const int at[3] = {v.x, v.y, v.z};
            auto along = [&](const int dir[3], const int16_t* corner) {
                for (int a = 0; a < 3; a++)
                    if (dir[a]) return dir[a] > 0 ? corner[world_axis[a]] - at[a] : at[a] + 1 - corner[world_axis[a]];
                return 0;
            };
            for (int c = 0; c < 4; c++) {
                sheet.corner_uv[c][0] = (uint16_t)along(f.row, &sheet.corners[c * 3]);
                sheet.corner_uv[c][1] = (uint16_t)along(f.step, &sheet.corners[c * 3]);
            }
            for (int r = 0; r < rows; r++)
                for (int n = 0; n < per_row; n++) {
                    const int32_t w = kv6_find_voxel(m, v.x + f.row[0] * n + f.step[0] * r, v.y + f.row[1] * n + f.step[1] * r,
                                                 v.z + f.row[2] * n + f.step[2] * r);
                    const long shade = shade_index(shades, shade_count, f.bit, m->voxels[w].color);
                    if (shade < 0) {
                        *out = kv6_sheets{};
                        return;
                    }
                    out->texels.push_back((uint16_t)shade);
                }
            out->sheets.push_back(sheet);
        }
    }
    // Lying down (no higher than wide) and tallest first, the sheets fill the rows of a
    // frame's texture with little room left between them.
    for (kv6_sheet& sheet : out->sheets) {
        if (sheet.h <= sheet.w) continue;
        std::vector<uint16_t> turned(size_t(sheet.w) * sheet.h);
        for (int j = 0; j < sheet.h; j++)
            for (int i = 0; i < sheet.w; i++) turned[size_t(i) * sheet.h + j] = out->texels[sheet.first + size_t(j) * sheet.w + i];
        std::copy(turned.begin(), turned.end(), out->texels.begin() + sheet.first);
        std::swap(sheet.w, sheet.h);
        for (auto& uv : sheet.corner_uv) std::swap(uv[0], uv[1]);
    }
    std::stable_sort(out->sheets.begin(), out->sheets.end(), [](const kv6_sheet& a, const kv6_sheet& b) { return a.h > b.h; });
    for (const kv6_sheet& sheet : out->sheets) out->height_sum += sheet.h;
}


void kv6_meshes_build_polygons(const Kv6Shape* s, bool colorize, bool greedy, kv6_meshes* out) {
    tesselator_create(&out->faces_main, 1);
    tesselator_create(&out->faces_team, 1);
    tesselator_create(&out->faces_far_main, 1);
    tesselator_create(&out->faces_far_team, 1);
    kv6_build_polygons(s, colorize, KV6_MERGE_FLAT, &out->faces_far_main, &out->faces_far_team);
    if (greedy) {
        kv6_build_polygons(s, colorize, KV6_MERGE_COLOUR, &out->faces_main, &out->faces_team);
        return;
    }
    // Faces of one colour and one normal light alike: joined they draw the same picture
    // as one quad per face, in fewer corners.
    kv6_build_polygons(s, colorize, KV6_MERGE_NORMAL, &out->faces_main, &out->faces_team);
    out->shades = kv6_face_shades(s);
    if (out->shades.size() > UINT16_MAX) out->shades.clear();  // beyond what the classes count: never joined
    kv6_build_sheets(s, out->shades.data(), out->shades.size(), KV6_SHEET_SIDE_MAX, &out->sheets);
    for (uint64_t shade : out->shades) {
        const face_rule* f = FACES;
        while (f->bit != (uint8_t)(shade >> 32)) f++;
        const uint32_t rgba = face_rgba(colorize, (uint32_t)shade, *f);
        int8_t n[3];
        gl_normal_of((uint32_t)shade, n);
        const float len = std::sqrt(float(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
        for (int c = 0; c < 3; c++) out->shade_looks.push_back((rgba >> (8 * c) & 0xFF) / 255.0f);
        for (int a = 0; a < 3; a++) out->shade_looks.push_back(len > 0 ? n[a] / len : 0);
    }
}

void kv6_meshes_free(kv6_meshes* m) {
    for (tesselator* t : {&m->faces_main, &m->faces_team, &m->faces_far_main, &m->faces_far_team}) tesselator_free(t);
    *m = kv6_meshes{};
}
