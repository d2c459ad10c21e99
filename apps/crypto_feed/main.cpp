#include "zdr/util/build_info.hpp"

#include <cstdio>
#include <cstring>

int main(int argc, char ** argv)
{
    const auto & b = zdr::util::this_build();
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-v"))
        {
            std::printf("zandora crypto feed handler\nversion: %.*s\n", int(b.version.size()), b.version.data());
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
        {
            std::printf("usage: zdr_crypto_feed [options]\n");
            return 0;
        }
    }
    return 0;
}
