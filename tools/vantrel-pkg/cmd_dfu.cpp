// vantrel-pkg dfu: a DfuSe file with one target and one element per input, refused when the
// device would refuse it.
#include <cerrno>
#include <cstring>
#include <cstdio>

#include "pkg_command.h"
#include "pkg_device.h"
#include "pkg_formats.h"
#include "pkg_predict.h"

namespace vantrel_pkg {
namespace {

int run(const Args& command_line) {
    const std::vector<std::string>& args = command_line.raw;
    std::string out;
    DfuIds ids;
    DeviceOptions device_options;
    bool force = false;
    std::vector<DfuElement> elements;
    for(size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto id = [&](uint16_t* field) {
            if(i + 1 >= args.size()) return false;
            auto v = parse_hex_u32(args[++i]);
            if(!v || *v > 0xFFFF) return false;
            *field = static_cast<uint16_t>(*v);
            return true;
        };
        std::string error;
        if(take_device_option(args, i, &device_options, &error)) {
            if(!error.empty()) return fail(error);
        } else if(a == "--out") {
            if(i + 1 >= args.size()) return fail("--out needs a file name");
            out = args[++i];
        } else if(a == "--vendor") {
            if(!id(&ids.vendor)) return fail("--vendor needs a 16-bit hex number");
        } else if(a == "--product") {
            if(!id(&ids.product)) return fail("--product needs a 16-bit hex number");
        } else if(a == "--device") {
            if(!id(&ids.device)) return fail("--device needs a 16-bit hex number");
        } else if(a == "--force") {
            force = true;
        } else if(!a.empty() && a[0] == '-') {
            return fail("unknown option " + a);
        } else {
            std::string file;
            uint32_t address = 0;
            if(!parse_bin_at(a, &file, &address)) return usage_error(command_dfu(), "inputs are BIN@ADDR (hex address): " + a);
            DfuElement e{address, {}};
            if(!read_file(file, &e.data)) return fail("cannot read " + file + ": " + std::strerror(errno));
            if(static_cast<uint64_t>(address) + e.data.size() > 0x100000000ull) return fail(a + ": beyond 4 GiB");
            elements.push_back(std::move(e));
        }
    }
    if(out.empty() || elements.empty()) return usage_error(command_dfu(), "--out and at least one BIN@ADDR are needed");
    DeviceState device;
    std::string error;
    if(!load_device(device_options, &device, &error)) return fail(error);

    const std::vector<uint8_t> dfu = make_dfu(elements, ids);
    const Prediction prediction = predict_firmware(dfu, device.layout());
    if(!refuse_or_warn(prediction, device, force)) return ExitRefused;
    if(!write_file(out, dfu)) return fail("cannot write " + out);
    return ExitOk;
}

const Command kCommand{"dfu",
                       "--out FILE.dfu [--vendor HEX] [--product HEX] [--device HEX] [--force] [--state DIR] "
                       "[--flash-end ADDR] BIN@ADDR...",
                       "Make a DfuSe file: one target, one element per binary at its hex address. Refused when the "
                       "device (a factory one unless --state or --flash-end say otherwise) would refuse it; --force "
                       "writes it anyway.",
                       with_options({
                                        {"--out", "FILE.dfu", "the DfuSe file to write"},
                                        {"--vendor", "HEX", "the suffix's USB vendor id (default 0483)"},
                                        {"--product", "HEX", "the suffix's USB product id (default DF11)"},
                                        {"--device", "HEX", "the suffix's device release (default FFFF)"},
                                        {"--force", nullptr, "write a file the device would refuse"},
                                    },
                                    device_option_decls()),
                       "--out firmware.dfu firmware.bin@08000000", run};

} // namespace

// Lets run, which comes before the constant, quote the usage text.
const Command& command_dfu() { return kCommand; }

} // namespace vantrel_pkg
