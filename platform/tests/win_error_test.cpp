/*
 * Checks win_error_from_errno against a table of errno values and the Windows error number each is
 * expected to give, including 0 and values that match no errno name.
 */
#include "platform/win_error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;

TEST(WinError, MapsErrnoToWindowsErrorNumbers) {
  struct Case {
    int error;
    uint32_t expected;
  };
  // Several errno values share one number (EMFILE and ENFILE both give 4), and EPIPE, EAGAIN, -1
  // and 99999 are all expected to give 31.
  const Case cases[] = {
      {0, 0},           {ENOENT, 2},    {ENOTDIR, 3},   {EMFILE, 4},         {ENFILE, 4},
      {EACCES, 5},      {EPERM, 5},     {EBADF, 6},     {ENOMEM, 8},         {EROFS, 19},
      {ENODEV, 21},     {ENXIO, 21},    {EEXIST, 80},   {EINVAL, 87},        {ENOSPC, 112},
      {EBUSY, 170},     {ENAMETOOLONG, 206},            {EIO, 1117},         {ETIMEDOUT, 1460},
      {EPIPE, 31},      {EAGAIN, 31},   {-1, 31},       {99999, 31},
  };
  for (const auto& c : cases) EXPECT_EQ(win_error_from_errno(c.error), c.expected) << "errno " << c.error;
}
