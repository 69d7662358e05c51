#!/usr/bin/env bash
# extfunc.hpp, the C++ sample and the C++ template compile with -pedantic-errors and every warning
# as an error in each C++ standard from C++11 on, as authors' projects may pick any of them.
# Arguments: the C++ compiler (for i686 Windows), the source tree.
set -euo pipefail
cxx=$1
source_dir=$2
for std in c++11 c++14 c++17 c++20; do
    "$cxx" -std="$std" -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
        -I"$source_dir/include" "$source_dir/examples/plugins/geometry.cpp" \
        "$source_dir/examples/template-cpp/myplugin.cpp"
    echo "cxx_header_test: $std compiles"
done
