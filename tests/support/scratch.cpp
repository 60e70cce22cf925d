/*
 * Keeps one temporary directory per process in a function-local static, made at first use and
 * removed with its contents by the static's destructor at normal exit.
 */
#include "scratch.h"

#include <stdlib.h>

#include <system_error>

namespace test_support {

namespace {

struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "larkfirm-test-XXXXXX").string();
        // mkdtemp replaces the X's in templ itself; if it fails, dir stays empty and the
        // destructor removes nothing.
        if (mkdtemp(templ.data()) != nullptr) dir = templ;
    }
    ~Scratch() {
        std::error_code ec; // nothing to say at exit if it is gone already
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

const std::filesystem::path& scratch_dir() {
    static const Scratch s;
    return s.dir;
}

std::string scratch(const std::string& name) {
    return (scratch_dir() / name).string();
}

} // namespace test_support
