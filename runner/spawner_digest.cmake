# Writes the starter of runs' SHA-256 into a header that
# measure/spawner_image.cpp includes: the file it copies in with .incbin is
# not part of its preprocessed text, so without the digest a compiler cache
# would hand back an object carrying an older starter.
file(SHA256 ${IN} digest)
set(text "#define IXO_SPAWNER_SHA256 \"${digest}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
