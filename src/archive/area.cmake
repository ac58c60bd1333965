# The archive tool: the own ZIP reader and writer (zlib, libbz2, liblzma, libzstd, an own Deflate64
# inflater) and libarchive for TAR, TAR.GZ, 7z and RAR.
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(ARCHIVE_CODECS REQUIRED IMPORTED_TARGET zlib liblzma libzstd)
ostrel_library(archive
  SOURCES
    archive/format.cpp
    archive/system_error.cpp
    archive/entry_path.cpp
    archive/destination.cpp
    archive/random_access.cpp
    archive/deflate64.cpp
    archive/zip_decoders.cpp
    archive/zip_reader.cpp
    archive/zip_writer.cpp
    archive/seven_zip_names.cpp
    archive/libarchive_reader.cpp
    archive/rar_errors.cpp
    archive/rar5_encryption.cpp
    archive/source_walk.cpp
    archive/output_file.cpp
    archive/archive_list.cpp
    archive/archive_extract.cpp
    archive/archive_create.cpp
    archive/commands.cpp
  DEPS ostrel::base PkgConfig::ARCHIVE PkgConfig::ARCHIVE_CODECS bz2)
list(APPEND OSTREL_AREAS ostrel::archive)
