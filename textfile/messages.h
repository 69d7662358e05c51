#pragma once
// Ids of the text-file library's messages. Their texts are string resources of the process's main
// module (messages.rc beside this file is a ready-made table for executables to link in). Each
// text takes its arguments in the order given here.

// A read from a file failed: system error code (%d), file name (%s), system text (%s).
#define MSG_TF_READ_FAILED 20001
// A write to a file failed: system error code, file name, system text.
#define MSG_TF_WRITE_FAILED 20002
// A file could not be opened for reading: file name, system error code, system text.
#define MSG_TF_OPEN_READ_FAILED 20003
// A file could not be opened or created for writing: file name, system error code, system text.
#define MSG_TF_OPEN_WRITE_FAILED 20004
