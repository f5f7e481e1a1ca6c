# Run by CPack on the staged files before it makes the packages, and so
# before the debug split: the same sources give the same .deb and .ddeb, byte
# for byte, wherever and whenever they are built. SOURCE_DATE_EPOCH, which
# CPack and dpkg-deb take as every member's time, is the last commit's time
# (the newest changelog entry's outside a git checkout) unless the caller
# set it, and every staged file's time is clamped to it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_IXO_SOURCE_DIR}" log -1 --format=%ct
    RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_IXO_SOURCE_DIR}/packaging/changelog" -STimestamp
      RESULT_VARIABLE status OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "source date: neither git nor packaging/changelog gives a time")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -newermt "@$ENV{SOURCE_DATE_EPOCH}"
  -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "source date: cannot clamp the staged files' times")
endif()
message(STATUS "source date: $ENV{SOURCE_DATE_EPOCH}")
