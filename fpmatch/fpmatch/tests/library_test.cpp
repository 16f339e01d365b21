// libFpMatch.so loaded at run time: its nineteen exports are found by name and work; the test
// hooks are not among them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "fpmatch/fpmatch.h"

namespace {

// Loads the shared library named by FPMATCH_LIBRARY afresh for each test with dlopen, then looks
// exports up by name. One test checks that each listed export resolves and that the two test hooks
// do not; the other calls a few exports through the resolved pointers and checks their return
// codes and outputs. SetUp must succeed before find is used, since find hands handle_ to dlsym,
// and TearDown closes only a handle that was opened.
class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW binds every symbol at load, so a missing dependency fails here rather than at
        // the first call.
        handle_ = dlopen(FPMATCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (handle_)
            dlclose(handle_);
    }
    template <typename F>
    F* find(const char* name)
    {
        // dlsym yields null for a name that is not exported.
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }
    void* handle_ = nullptr;
};

TEST_F(Library, ExportsEveryFunctionByName)
{
    const char* names[] = {"ExtractFinger", "EnrollFinger", "MatchFinger", "JudgeFinger", "JudgeFinger_EnrolandMatch",
                           "rud_fps_image_16bit8", "rud_fps_image_normalizing", "rud_fps_image_code",
                           "rud_fps_saveadjust", "rud_fps_saveadjust2", "rud_fps_saveadjustround",
                           "rud_fps_set_sensor_area", "rud_fps_set_template", "rud_fps_set_template_path",
                           "rud_fps_set_version", "rud_fps_alg_init", "rud_fps_write_template",
                           "rud_fps_alg_remove", "rud_fps_remove_template"};
    for (const char* name : names)
        EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    EXPECT_EQ(dlsym(handle_, "fpm_reset_for_tests"), nullptr);
    EXPECT_EQ(dlsym(handle_, "fpm_fail_next_allocation"), nullptr);
}

TEST_F(Library, CallsThroughTheLoadedLibrary)
{
    // Six bytes hold "V1.64" and its terminator.
    char version[6] = {};
    auto* set_version = find<decltype(rud_fps_set_version)>("rud_fps_set_version");
    ASSERT_NE(set_version, nullptr);
    EXPECT_EQ(set_version(0, version, 31), 0);
    EXPECT_EQ(std::string(version), "V1.64");
    EXPECT_EQ(find<decltype(rud_fps_remove_template)>("rud_fps_remove_template")(), 1);
    // No stored frames in this process: calibration is refused.
    unsigned char raw[6912] = {};
    raw[0] = 1;
    EXPECT_EQ(find<decltype(JudgeFinger)>("JudgeFinger")(64, 72, raw), -61);
    int size = 0;
    unsigned char features[6400];
    EXPECT_EQ(find<decltype(ExtractFinger)>("ExtractFinger")(raw, 64, 72, features, &size), -61);
    // The size is written as 6400 even though extraction is refused.
    EXPECT_EQ(size, 6400);
}

}  // namespace
