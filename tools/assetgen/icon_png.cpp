// Writes the desktop icon, a wooden crate seen from above at an angle, into
// <run dir>/icons/cratewar_<size>.png at the sizes the desktop's icon theme looks for.
#include <lodepng.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>


namespace {

struct P {
    float x, y;
};


// Where p lies in the parallelogram o, o + u, o + v: (s, t) in 0..1 when inside.
bool in_face(P p, P o, P u, P v, float* s, float* t) {
    const float d = u.x * v.y - u.y * v.x;
    const float px = p.x - o.x, py = p.y - o.y;
    *s = (px * v.y - py * v.x) / d;
    *t = (u.x * py - u.y * px) / d;
    return *s >= 0 && *s <= 1 && *t >= 0 && *t <= 1;
}

// Wood with a frame, a diagonal brace and plank seams; `shade` darkens the face.
void crate_colour(float s, float t, float shade, unsigned char* rgba) {
    const float frame = 0.12f;
    const bool edge = s < frame || s > 1 - frame || t < frame || t > 1 - frame;
    const bool brace = std::fabs(s - t) < frame * 0.8f;
    const bool seam = !edge && !brace && std::fabs(std::fmod(t * 4, 1.0f) - 0.5f) > 0.46f;
    float r = 196, g = 140, b = 72;  // planks
    if (edge || brace) r = 150, g = 98, b = 44;
    if (seam) r = 120, g = 80, b = 36;
    const float grain = 1 - 0.06f * std::sin(s * 37 + t * 5);
    rgba[0] = (unsigned char)(r * shade * grain);
    rgba[1] = (unsigned char)(g * shade * grain);
    rgba[2] = (unsigned char)(b * shade * grain);
    rgba[3] = 255;
}

bool write_icon(const std::string& dir, int size) {
    std::vector<unsigned char> pixels(size_t(size) * size * 4, 0);
    const float n = float(size);
    // The cube's corners: the near top corner in the middle, faces left, right and top.
    const P top{0.5f * n, 0.06f * n}, centre{0.5f * n, 0.5f * n}, bottom{0.5f * n, 0.94f * n};
    const P left{0.1f * n, 0.28f * n}, right{0.9f * n, 0.28f * n};
    const P left_low{0.1f * n, 0.72f * n};
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const P p{x + 0.5f, y + 0.5f};
            unsigned char* out = &pixels[(size_t(y) * size + x) * 4];
            float s, t;
            if (in_face(p, left, {top.x - left.x, top.y - left.y}, {centre.x - left.x, centre.y - left.y}, &s, &t))
                crate_colour(s, t, 1.0f, out);
            else if (in_face(p, left_low, {left.x - left_low.x, left.y - left_low.y},
                             {bottom.x - left_low.x, bottom.y - left_low.y}, &s, &t))
                crate_colour(s, t, 0.78f, out);
            else if (in_face(p, bottom, {centre.x - bottom.x, centre.y - bottom.y},
                             {right.x - centre.x, right.y - centre.y}, &s, &t))
                crate_colour(s, t, 0.58f, out);
        }
    const std::string path = dir + "/cratewar_" + std::to_string(size) + ".png";
    return lodepng_encode32_file(path.c_str(), pixels.data(), unsigned(size), unsigned(size)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s RUN_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/icons";
    mkdir(argv[1], 0755);
    mkdir(dir.c_str(), 0755);
    for (int size : {48, 128, 256})
        if (!write_icon(dir, size)) return 1;
    return 0;
}
