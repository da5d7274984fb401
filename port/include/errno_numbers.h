/* Every errno number the port knows, by name: its number on the camera's
 * 32-bit MIPS (arch/mips/include/uapi/asm/errno.h) and the generic one
 * (asm-generic/errno-base.h and errno.h: x86_64 and most others). The two
 * agree up to ERANGE (34) and differ above. One table for the module's
 * <linux/errno.h>, the host's target numbers and the translation by name
 * where a number reaches a program of another machine
 * (errno_translation.h).
 *
 * Include it with ORV_ERRNO(name, mips, generic) defined, and
 * ORV_KERNEL_ERRNO(name, number) for the kernel's own numbers from 512 on,
 * which are the same everywhere and never reach user space. Left out: MIPS's
 * reserved EINIT (141) and EREMDEV (142), which no one returns and other
 * machines do not know, and EWOULDBLOCK, EAGAIN's second name. EDEADLOCK
 * is a number of its own on MIPS and EDEADLK's second name elsewhere. */
#ifndef ORV_KERNEL_ERRNO
#define ORV_KERNEL_ERRNO(name, number)
#define ORV_ERRNO_TABLE_DEFINED_KERNEL_ERRNO
#endif

ORV_ERRNO(EPERM,              1,   1)  /* Operation not permitted */
ORV_ERRNO(ENOENT,             2,   2)  /* No such file or directory */
ORV_ERRNO(ESRCH,              3,   3)  /* No such process */
ORV_ERRNO(EINTR,              4,   4)  /* Interrupted system call */
ORV_ERRNO(EIO,                5,   5)  /* I/O error */
ORV_ERRNO(ENXIO,              6,   6)  /* No such device or address */
ORV_ERRNO(E2BIG,              7,   7)  /* Argument list too long */
ORV_ERRNO(ENOEXEC,            8,   8)  /* Exec format error */
ORV_ERRNO(EBADF,              9,   9)  /* Bad file number */
ORV_ERRNO(ECHILD,            10,  10)  /* No child processes */
ORV_ERRNO(EAGAIN,            11,  11)  /* Try again */
ORV_ERRNO(ENOMEM,            12,  12)  /* Out of memory */
ORV_ERRNO(EACCES,            13,  13)  /* Permission denied */
ORV_ERRNO(EFAULT,            14,  14)  /* Bad address */
ORV_ERRNO(ENOTBLK,           15,  15)  /* Block device required */
ORV_ERRNO(EBUSY,             16,  16)  /* Device or resource busy */
ORV_ERRNO(EEXIST,            17,  17)  /* File exists */
ORV_ERRNO(EXDEV,             18,  18)  /* Cross-device link */
ORV_ERRNO(ENODEV,            19,  19)  /* No such device */
ORV_ERRNO(ENOTDIR,           20,  20)  /* Not a directory */
ORV_ERRNO(EISDIR,            21,  21)  /* Is a directory */
ORV_ERRNO(EINVAL,            22,  22)  /* Invalid argument */
ORV_ERRNO(ENFILE,            23,  23)  /* File table overflow */
ORV_ERRNO(EMFILE,            24,  24)  /* Too many open files */
ORV_ERRNO(ENOTTY,            25,  25)  /* Not a typewriter */
ORV_ERRNO(ETXTBSY,           26,  26)  /* Text file busy */
ORV_ERRNO(EFBIG,             27,  27)  /* File too large */
ORV_ERRNO(ENOSPC,            28,  28)  /* No space left on device */
ORV_ERRNO(ESPIPE,            29,  29)  /* Illegal seek */
ORV_ERRNO(EROFS,             30,  30)  /* Read-only file system */
ORV_ERRNO(EMLINK,            31,  31)  /* Too many links */
ORV_ERRNO(EPIPE,             32,  32)  /* Broken pipe */
ORV_ERRNO(EDOM,              33,  33)  /* Math argument out of domain of func */
ORV_ERRNO(ERANGE,            34,  34)  /* Math result not representable */
ORV_ERRNO(ENOMSG,            35,  42)  /* No message of desired type */
ORV_ERRNO(EIDRM,             36,  43)  /* Identifier removed */
ORV_ERRNO(ECHRNG,            37,  44)  /* Channel number out of range */
ORV_ERRNO(EL2NSYNC,          38,  45)  /* Level 2 not synchronized */
ORV_ERRNO(EL3HLT,            39,  46)  /* Level 3 halted */
ORV_ERRNO(EL3RST,            40,  47)  /* Level 3 reset */
ORV_ERRNO(ELNRNG,            41,  48)  /* Link number out of range */
ORV_ERRNO(EUNATCH,           42,  49)  /* Protocol driver not attached */
ORV_ERRNO(ENOCSI,            43,  50)  /* No CSI structure available */
ORV_ERRNO(EL2HLT,            44,  51)  /* Level 2 halted */
ORV_ERRNO(EDEADLK,           45,  35)  /* Resource deadlock would occur */
ORV_ERRNO(ENOLCK,            46,  37)  /* No record locks available */
ORV_ERRNO(EBADE,             50,  52)  /* Invalid exchange */
ORV_ERRNO(EBADR,             51,  53)  /* Invalid request descriptor */
ORV_ERRNO(EXFULL,            52,  54)  /* Exchange full */
ORV_ERRNO(ENOANO,            53,  55)  /* No anode */
ORV_ERRNO(EBADRQC,           54,  56)  /* Invalid request code */
ORV_ERRNO(EBADSLT,           55,  57)  /* Invalid slot */
ORV_ERRNO(EDEADLOCK,         56,  35)  /* File locking deadlock error */
ORV_ERRNO(EBFONT,            59,  59)  /* Bad font file format */
ORV_ERRNO(ENOSTR,            60,  60)  /* Device not a stream */
ORV_ERRNO(ENODATA,           61,  61)  /* No data available */
ORV_ERRNO(ETIME,             62,  62)  /* Timer expired */
ORV_ERRNO(ENOSR,             63,  63)  /* Out of streams resources */
ORV_ERRNO(ENONET,            64,  64)  /* Machine is not on the network */
ORV_ERRNO(ENOPKG,            65,  65)  /* Package not installed */
ORV_ERRNO(EREMOTE,           66,  66)  /* Object is remote */
ORV_ERRNO(ENOLINK,           67,  67)  /* Link has been severed */
ORV_ERRNO(EADV,              68,  68)  /* Advertise error */
ORV_ERRNO(ESRMNT,            69,  69)  /* Srmount error */
ORV_ERRNO(ECOMM,             70,  70)  /* Communication error on send */
ORV_ERRNO(EPROTO,            71,  71)  /* Protocol error */
ORV_ERRNO(EDOTDOT,           73,  73)  /* RFS specific error */
ORV_ERRNO(EMULTIHOP,         74,  72)  /* Multihop attempted */
ORV_ERRNO(EBADMSG,           77,  74)  /* Not a data message */
ORV_ERRNO(ENAMETOOLONG,      78,  36)  /* File name too long */
ORV_ERRNO(EOVERFLOW,         79,  75)  /* Value too large for defined data type */
ORV_ERRNO(ENOTUNIQ,          80,  76)  /* Name not unique on network */
ORV_ERRNO(EBADFD,            81,  77)  /* File descriptor in bad state */
ORV_ERRNO(EREMCHG,           82,  78)  /* Remote address changed */
ORV_ERRNO(ELIBACC,           83,  79)  /* Can not access a needed shared library */
ORV_ERRNO(ELIBBAD,           84,  80)  /* Accessing a corrupted shared library */
ORV_ERRNO(ELIBSCN,           85,  81)  /* .lib section in a.out corrupted */
ORV_ERRNO(ELIBMAX,           86,  82)  /* Attempting to link in too many shared libraries */
ORV_ERRNO(ELIBEXEC,          87,  83)  /* Cannot exec a shared library directly */
ORV_ERRNO(EILSEQ,            88,  84)  /* Illegal byte sequence */
ORV_ERRNO(ENOSYS,            89,  38)  /* Function not implemented */
ORV_ERRNO(ELOOP,             90,  40)  /* Too many symbolic links encountered */
ORV_ERRNO(ERESTART,          91,  85)  /* Interrupted system call should be restarted */
ORV_ERRNO(ESTRPIPE,          92,  86)  /* Streams pipe error */
ORV_ERRNO(ENOTEMPTY,         93,  39)  /* Directory not empty */
ORV_ERRNO(EUSERS,            94,  87)  /* Too many users */
ORV_ERRNO(ENOTSOCK,          95,  88)  /* Socket operation on non-socket */
ORV_ERRNO(EDESTADDRREQ,      96,  89)  /* Destination address required */
ORV_ERRNO(EMSGSIZE,          97,  90)  /* Message too long */
ORV_ERRNO(EPROTOTYPE,        98,  91)  /* Protocol wrong type for socket */
ORV_ERRNO(ENOPROTOOPT,       99,  92)  /* Protocol not available */
ORV_ERRNO(EPROTONOSUPPORT,  120,  93)  /* Protocol not supported */
ORV_ERRNO(ESOCKTNOSUPPORT,  121,  94)  /* Socket type not supported */
ORV_ERRNO(EOPNOTSUPP,       122,  95)  /* Operation not supported on transport endpoint */
ORV_ERRNO(EPFNOSUPPORT,     123,  96)  /* Protocol family not supported */
ORV_ERRNO(EAFNOSUPPORT,     124,  97)  /* Address family not supported by protocol */
ORV_ERRNO(EADDRINUSE,       125,  98)  /* Address already in use */
ORV_ERRNO(EADDRNOTAVAIL,    126,  99)  /* Cannot assign requested address */
ORV_ERRNO(ENETDOWN,         127, 100)  /* Network is down */
ORV_ERRNO(ENETUNREACH,      128, 101)  /* Network is unreachable */
ORV_ERRNO(ENETRESET,        129, 102)  /* Network dropped connection because of reset */
ORV_ERRNO(ECONNABORTED,     130, 103)  /* Software caused connection abort */
ORV_ERRNO(ECONNRESET,       131, 104)  /* Connection reset by peer */
ORV_ERRNO(ENOBUFS,          132, 105)  /* No buffer space available */
ORV_ERRNO(EISCONN,          133, 106)  /* Transport endpoint is already connected */
ORV_ERRNO(ENOTCONN,         134, 107)  /* Transport endpoint is not connected */
ORV_ERRNO(EUCLEAN,          135, 117)  /* Structure needs cleaning */
ORV_ERRNO(ENOTNAM,          137, 118)  /* Not a XENIX named type file */
ORV_ERRNO(ENAVAIL,          138, 119)  /* No XENIX semaphores available */
ORV_ERRNO(EISNAM,           139, 120)  /* Is a named type file */
ORV_ERRNO(EREMOTEIO,        140, 121)  /* Remote I/O error */
ORV_ERRNO(ESHUTDOWN,        143, 108)  /* Cannot send after transport endpoint shutdown */
ORV_ERRNO(ETOOMANYREFS,     144, 109)  /* Too many references: cannot splice */
ORV_ERRNO(ETIMEDOUT,        145, 110)  /* Connection timed out */
ORV_ERRNO(ECONNREFUSED,     146, 111)  /* Connection refused */
ORV_ERRNO(EHOSTDOWN,        147, 112)  /* Host is down */
ORV_ERRNO(EHOSTUNREACH,     148, 113)  /* No route to host */
ORV_ERRNO(EALREADY,         149, 114)  /* Operation already in progress */
ORV_ERRNO(EINPROGRESS,      150, 115)  /* Operation now in progress */
ORV_ERRNO(ESTALE,           151, 116)  /* Stale file handle */
ORV_ERRNO(ECANCELED,        158, 125)  /* AIO operation canceled */
ORV_ERRNO(ENOMEDIUM,        159, 123)  /* No medium found */
ORV_ERRNO(EMEDIUMTYPE,      160, 124)  /* Wrong medium type */
ORV_ERRNO(ENOKEY,           161, 126)  /* Required key not available */
ORV_ERRNO(EKEYEXPIRED,      162, 127)  /* Key has expired */
ORV_ERRNO(EKEYREVOKED,      163, 128)  /* Key has been revoked */
ORV_ERRNO(EKEYREJECTED,     164, 129)  /* Key was rejected by service */
ORV_ERRNO(EOWNERDEAD,       165, 130)  /* Owner died */
ORV_ERRNO(ENOTRECOVERABLE,  166, 131)  /* State not recoverable */
ORV_ERRNO(ERFKILL,          167, 132)  /* Operation not possible due to RF-kill */
ORV_ERRNO(EHWPOISON,        168, 133)  /* Memory page has hardware error */
ORV_ERRNO(EDQUOT,          1133, 122)  /* Quota exceeded */

ORV_KERNEL_ERRNO(ERESTARTSYS,            512)
ORV_KERNEL_ERRNO(ERESTARTNOINTR,         513)
ORV_KERNEL_ERRNO(ERESTARTNOHAND,         514)  /* restart if no handler.. */
ORV_KERNEL_ERRNO(ENOIOCTLCMD,            515)  /* No ioctl command */
ORV_KERNEL_ERRNO(ERESTART_RESTARTBLOCK,  516)  /* restart by calling sys_restart_syscall */
ORV_KERNEL_ERRNO(EPROBE_DEFER,           517)  /* Driver requests probe retry */
ORV_KERNEL_ERRNO(EOPENSTALE,             518)  /* open found a stale dentry */
ORV_KERNEL_ERRNO(ENOPARAM,               519)  /* Parameter not supported */
ORV_KERNEL_ERRNO(EBADHANDLE,             521)  /* Illegal NFS file handle */
ORV_KERNEL_ERRNO(ENOTSYNC,               522)  /* Update synchronization mismatch */
ORV_KERNEL_ERRNO(EBADCOOKIE,             523)  /* Cookie is stale */
ORV_KERNEL_ERRNO(ENOTSUPP,               524)  /* Operation is not supported */
ORV_KERNEL_ERRNO(ETOOSMALL,              525)  /* Buffer or request is too small */
ORV_KERNEL_ERRNO(ESERVERFAULT,           526)  /* An untranslatable error occurred */
ORV_KERNEL_ERRNO(EBADTYPE,               527)  /* Type not supported by server */
ORV_KERNEL_ERRNO(EJUKEBOX,               528)  /* Request initiated, but will not complete before timeout */
ORV_KERNEL_ERRNO(EIOCBQUEUED,            529)  /* iocb queued, will get completion event */
ORV_KERNEL_ERRNO(ERECALLCONFLICT,        530)  /* conflict with recalled state */
ORV_KERNEL_ERRNO(ENOGRACE,               531)  /* NFS file lock reclaim refused */

#ifdef ORV_ERRNO_TABLE_DEFINED_KERNEL_ERRNO
#undef ORV_KERNEL_ERRNO
#undef ORV_ERRNO_TABLE_DEFINED_KERNEL_ERRNO
#endif
