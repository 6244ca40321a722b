# Windows test programs (filled in below).
