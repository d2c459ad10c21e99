// A brief fuzz run without libFuzzer, for the ordinary builds and CI: the
// target's LLVMFuzzerTestOneInput over every file of the seed corpus, then
// over mutations of them (bytes flipped, inserted, erased, spliced) drawn
// from a fixed seed, until the time is up.
//
//   <target> CORPUS_DIR [SECONDS]     (default 3 seconds)
//
// A failed check in the target aborts the process: ctest reports it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using bytes = std::vector<std::uint8_t>;

bytes mutate(const std::vector<bytes>& corpus, std::mt19937_64& rng)
{
    bytes b = corpus[rng() % corpus.size()];
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 5) {
        case 0:
            if (!b.empty()) b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), static_cast<std::uint8_t>(rng()));
            break;
        case 2:
            if (!b.empty()) b.erase(b.begin() + static_cast<long>(rng() % b.size()));
            break;
        case 3:
            if (!b.empty()) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
            break;
        default: {
            const bytes& other = corpus[rng() % corpus.size()];
            if (other.empty()) break;
            const std::size_t from = rng() % other.size();
            b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), other.begin() + static_cast<long>(from),
                     other.end());
            break;
        }
        }
    }
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [SECONDS]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::stod(argv[2]) : 3.0;
    std::vector<bytes> corpus;
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "no seed in %s\n", argv[1]);
        return 2;
    }
    for (const bytes& b : corpus) LLVMFuzzerTestOneInput(b.data(), b.size());
    std::mt19937_64 rng{20260417};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = corpus.size();
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            const bytes b = mutate(corpus, rng);
            LLVMFuzzerTestOneInput(b.data(), b.size());
            ++runs;
        }
    }
    std::printf("%llu inputs, %zu seeds, no failure\n", static_cast<unsigned long long>(runs), corpus.size());
    return 0;
}
