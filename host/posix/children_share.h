// Descriptors that every child this process starts is given, and keeps
// across its exec, as do the programs it starts in turn: what they hold
// lasts until the last of them is gone, whatever became of this process.
#ifndef TROVEX_HOST_POSIX_CHILDREN_SHARE_H_
#define TROVEX_HOST_POSIX_CHILDREN_SHARE_H_

// `fd` goes to every child started from now on.
void HandToChildren(int fd);
// `fd` goes to no more children, and is closed.
void TakeFromChildren(int fd);

#endif  // TROVEX_HOST_POSIX_CHILDREN_SHARE_H_
