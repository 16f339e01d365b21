# The build flavours, sourced by tools/run.sh and tools/test.sh: one set of options per build
# folder, so that running one command after the other does not rebuild everything.
#
# No debug information, which slows the build much and is not needed to run the tests or the
# main job (CI builds everything twice on two cores). Assertions stay on. The sanitizer flavours
# are built at -Og: the instrumented test sources compile in two thirds of the time they take at
# -O1, and run nearly as fast.

# toolkit_configure <flavour> [more cmake options...]: configures build/<flavour>.
toolkit_configure() {
  local flavour=$1
  shift
  local level=-O2
  local opts=()
  case $flavour in
    normal) ;;
    sanitize)
      level=-Og
      opts+=(-DTOOLKIT_SANITIZE=ON)
      ;;
    tsan)
      level=-Og
      opts+=(-DTOOLKIT_TSAN=ON)
      ;;
    *)
      echo "unknown build flavour: $flavour" >&2
      return 1
      ;;
  esac
  cmake -S . -B "build/$flavour" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=$level" \
    "-DCMAKE_C_FLAGS_RELEASE=$level" "${opts[@]}" "$@" >/dev/null
}
