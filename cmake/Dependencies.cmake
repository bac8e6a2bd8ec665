# Every dependency comes from a Debian package (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
if(TORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
include(Blake3)
include(Asio)
