# Turns a file the page loads (the chart library's script or style sheet)
# into a C++ source file that defines it as a byte string.
# cmake -DINPUT=uPlot.min.css -DOUTPUT=Asset.cpp -DNAME=kChartStyle -P EmbedAsset.cmake
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Made by EmbedAsset.cmake from ${NAME}'s file; do not edit.\n"
  "#include \"web/PanelAssets.h\"\n\n"
  "namespace varnex::host::web {\n\n"
  "static const char kBytes[${size} + 1] = {${bytes} 0};\n"
  "extern const std::string_view ${NAME}(kBytes, ${size});\n\n"
  "}  // namespace varnex::host::web\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
