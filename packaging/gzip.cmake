# Compresses INPUT into OUTPUT as Debian wants its manual pages and changelogs: with the best
# compression and without the file name or time stamp in the header, so that every build makes
# the same bytes (gzip -9n).
#   cmake -DGZIP=/usr/bin/gzip -DINPUT=lexitally.1 -DOUTPUT=lexitally.1.gz -P gzip.cmake
execute_process(COMMAND "${GZIP}" -9n INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "gzip could not compress ${INPUT}: ${status}")
endif()
