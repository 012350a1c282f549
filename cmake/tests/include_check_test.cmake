# Runs the include check in script mode over a small tree written here and
# compares its verdict with the expected one.
#   cmake -DCASE=missing|declared -DWORK=<scratch folder> -P include_check_test.cmake
# missing:  beta includes alpha's header without linking alpha, and beta's test
#           program includes beta's header without linking beta; the check
#           must fail and name each file, line and missing edge.
# declared: beta links alpha, the test program links beta, and gamma reaches
#           alpha only through beta; the check must pass.

cmake_minimum_required(VERSION 3.25)
set(check_script "${CMAKE_CURRENT_LIST_DIR}/../include_check.cmake")
set(root "${WORK}/tree")
file(REMOVE_RECURSE "${WORK}")

file(WRITE "${root}/alpha/alpha.h" "#pragma once\nint alpha();\n")
file(WRITE "${root}/alpha/alpha.cpp" "#include \"alpha/alpha.h\"\nint alpha() { return 1; }\n")
file(WRITE "${root}/beta/beta.h" "#pragma once\nint beta();\n")
# The include of alpha sits on line 4, after the module's own header and a
# path whose first part is no folder of the tree.
file(WRITE "${root}/beta/beta.cpp"
  "#include \"beta/beta.h\"\n#include \"vendor/lib.h\"\n\n  #  include \"alpha/alpha.h\"\nint beta() { return alpha(); }\n")
file(WRITE "${root}/beta/tests/beta_test.cpp" "#include \"beta/beta.h\"\n")
file(WRITE "${root}/gamma/gamma.cpp" "#include \"alpha/alpha.h\"\n#include \"beta/beta.h\"\n")

set(model "set(include_check_root \"${root}\")\n")
string(APPEND model
  "set(include_check_alpha_folder alpha)\n"
  "set(include_check_alpha_files \"${root}/alpha/alpha.h;${root}/alpha/alpha.cpp\")\n"
  "set(include_check_beta_folder beta)\n"
  "set(include_check_beta_files \"${root}/beta/beta.h;${root}/beta/beta.cpp\")\n"
  "set(include_check_beta_tests_files \"${root}/beta/tests/beta_test.cpp\")\n")
if(CASE STREQUAL "missing")
  string(APPEND model "set(include_check_targets alpha beta beta_tests)\n")
elseif(CASE STREQUAL "declared")
  string(APPEND model
    "set(include_check_targets alpha beta beta_tests gamma)\n"
    "set(include_check_beta_deps alpha)\n"
    "set(include_check_beta_tests_deps beta)\n"
    "set(include_check_gamma_folder gamma)\n"
    "set(include_check_gamma_deps beta)\n"
    "set(include_check_gamma_files \"${root}/gamma/gamma.cpp\")\n")
else()
  message(FATAL_ERROR "CASE must be missing or declared, not '${CASE}'")
endif()
file(WRITE "${WORK}/model.cmake" "${model}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -DINCLUDE_CHECK_MODEL=${WORK}/model.cmake -P "${check_script}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

if(CASE STREQUAL "missing")
  if(result EQUAL 0)
    message(FATAL_ERROR "the check passed an include with no link edge:\n${output}")
  endif()
  foreach(expected
      "beta/beta.cpp:4: includes \"alpha/alpha.h\" without the link edge beta -> alpha (folder alpha/)"
      "beta/tests/beta_test.cpp:1: includes \"beta/beta.h\" without the link edge beta_tests -> beta (folder beta/)")
    string(FIND "${output}" "${expected}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the failure does not name the file, line and edge\n  ${expected}\nin:\n${output}")
    endif()
  endforeach()
  if(output MATCHES "vendor/lib.h|beta/beta.cpp:1|alpha/alpha.cpp")
    message(FATAL_ERROR "the check reported an allowed include:\n${output}")
  endif()
else()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the check failed with every edge declared:\n${output}")
  endif()
endif()
