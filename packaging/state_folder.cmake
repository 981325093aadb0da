# Run by cpack on the staged files before it packs them: the package holds the folder of the
# system's database, empty, so that dpkg makes it and knows it as the package's.
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/var/lib/tavo-projects")
