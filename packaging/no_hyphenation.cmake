# Turns hyphenation off in a help2man page (cmake -DPAGE=... -P): option names and their
# values such as TOKEN or DEVICE must never be broken across lines.
file(READ "${PAGE}" text)
string(REGEX REPLACE "\n\\.SH NAME\n" "\n.nh\n.SH NAME\n" text "${text}")
file(WRITE "${PAGE}" "${text}")
