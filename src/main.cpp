#include <cstdio>

#include "device/device_identity.hpp"

int main() {
    const std::string json = vorpel::device_identity_json(vorpel::collect_device_identity());
    std::printf("%s\n", json.c_str());
    return 0;
}
