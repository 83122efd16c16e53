// The shared POSIX file calls: whole writes, descriptors closed on exec, errors left in errno.
#include "core/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"

using mirandel::testing::read_text;
using mirandel::testing::TempDir;
namespace posix = mirandel::posix;

TEST(PosixIo, WritesEveryByteThroughADescriptorClosedOnExec) {
  TempDir dir;
  // 1048576 bytes and then a different tail, so the comparison at the end shows a lost piece of a
  // large write.
  std::string data(1 << 20, 'x');
  data += "end";
  int fd = posix::open_file(dir / "out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The caller did not pass O_CLOEXEC, so the flag can only come from open_file.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(posix::write_all(fd, data.data(), data.size()));
  EXPECT_TRUE(posix::sync_and_close(fd));
  EXPECT_EQ(read_text(dir / "out"), data);
}

TEST(PosixIo, FailuresLeaveTheSystemErrorInErrno) {
  TempDir dir;
  EXPECT_EQ(posix::open_file(dir / "missing" / "x", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);

  // The descriptor is read-only whatever mode 0644 grants, so the write fails with EBADF.
  int fd = posix::open_file(dir / "read-only", O_RDONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(posix::write_all(fd, "x", 1));
  EXPECT_EQ(errno, EBADF);
  // The new file is empty: reading it succeeds and leaves the text already in the buffer.
  std::string bytes = "kept";
  EXPECT_TRUE(posix::read_all(fd, bytes));
  EXPECT_EQ(bytes, "kept");
  ::close(fd);

  EXPECT_FALSE(posix::sync_and_close(-1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(posix::read_all(-1, bytes));
  EXPECT_EQ(errno, EBADF);
}
