# R_MAKEVARS_USER for `make test-platforms`: the package built by clang
# with its own C++ library, libc++, at the flags R uses for clang builds.
CXX = clang++ -stdlib=libc++
CXX17 = clang++ -stdlib=libc++
CXXFLAGS = -g -O2 -Wall -fstack-protector-strong -D_FORTIFY_SOURCE=2
CXX17FLAGS = -g -O2 -Wall -fstack-protector-strong -D_FORTIFY_SOURCE=2
