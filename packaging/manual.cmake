# Renders the man page INPUT as the HTML manual OUTPUT with mandoc, for the Windows zip, whose
# users have no man.
#   cmake -DMANDOC=/usr/bin/mandoc -DINPUT=lexitally.1 -DOUTPUT=lexitally.html -P manual.cmake
execute_process(COMMAND "${MANDOC}" -T html "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "mandoc could not render ${INPUT}: ${status}")
endif()
