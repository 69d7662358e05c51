#!/bin/sh
# Runs a test program under Wine in the Unix locale that BC_TEST_LOCALE names as
# "locale:code page" (from the locales built into the directory given first), so that the
# program's ANSI code page is that code page; BC_EXPECTED_ACP tells the program which it is.
# Without BC_TEST_LOCALE (listing the tests) the program runs as it is.
locale_dir=$1
shift
if [ -n "${BC_TEST_LOCALE:-}" ]; then
    export LOCPATH="$locale_dir" LC_ALL="${BC_TEST_LOCALE%%:*}" BC_EXPECTED_ACP="${BC_TEST_LOCALE##*:}"
fi
exec wine "$@"
