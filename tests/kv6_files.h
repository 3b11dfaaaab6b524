// For the voxel model tests: voxels in model axes, a cube of them as KV6 bytes, the
// shipped model files of the run directory, and the ERROR lines a call writes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kv6.h"
#include "log.h"

inline std::string kv6_run_dir() {
    const char* d = getenv("CW_RUN_DIR");
    return d ? d : "run";
}

// Counts the ERROR lines the code under test writes while `body` runs.
template <typename F>
int kv6_error_lines(F&& body) {
    char path[] = "/tmp/cw_model_log_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    log_open_file(path);
    body();
    log_close_file();
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(" ERROR ") != std::string::npos;
    unlink(path);
    return n;
}

inline std::vector<uint8_t> kv6_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Every model file the asset generator wrote into the run directory's kv6/, by name, read
// at scale 0.1 (each shape freed by the caller); a file the reader refuses fails the test.
struct kv6_shipped {
    std::string path;
    Kv6Shape shape;
};
inline std::vector<kv6_shipped> kv6_read_shipped() {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(kv6_run_dir() + "/kv6", error))
        if (e.path().extension() == ".kv6") paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<kv6_shipped> models;
    for (const std::string& path : paths) {
        const std::vector<uint8_t> bytes = kv6_file_bytes(path);
        Kv6Shape s;
        if (kv6_parse(&s, bytes.data(), bytes.size(), 0.1f))
            models.push_back({path, s});
        else
            ADD_FAILURE() << path << " does not read";
    }
    if (models.empty()) ADD_FAILURE() << kv6_run_dir() << "/kv6 holds no models: build the assets target first";
    return models;
}

// Model axes: x, y forward, z up; colours 0xRRGGBB.
inline Kv6Voxel kv6_vox(int x, int y, int z, uint32_t rgb) { return {(uint16_t)x, (uint16_t)y, (uint16_t)z, 0, rgb}; }

inline std::vector<uint8_t> kv6_cube(int side, uint32_t (*colour)(int x, int y, int z)) {
    std::vector<Kv6Voxel> v;
    for (int x = 0; x < side; x++)
        for (int y = 0; y < side; y++)
            for (int z = 0; z < side; z++) v.push_back(kv6_vox(x, y, z, colour(x, y, z)));
    return kv6_encode((uint16_t)side, (uint16_t)side, (uint16_t)side, side / 2.0f, side / 2.0f, side / 2.0f, v);
}
