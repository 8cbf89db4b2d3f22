/* The floor of a second launch: start a process, connect to the running
 * instance's socket, write the hand-off message, end. Nothing else.
 *
 *   handoff_floor SOCKET ARG...
 *
 * sends: working directory, two zero bytes, the ARGs joined by zero bytes. */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static char message[65536];
    size_t length = 0;
    if (argc < 3) return 2;
    if (getcwd(message, sizeof message - 2)) length = strlen(message);
    message[length++] = '\0';
    message[length++] = '\0';
    for (int i = 2; i < argc; ++i) {
        const size_t n = strlen(argv[i]);
        if (length + n + 1 > sizeof message) return 2;
        if (i > 2) message[length++] = '\0';
        memcpy(message + length, argv[i], n);
        length += n;
    }
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
    if (write(fd, message, length) != (ssize_t)length) return 1;
    close(fd);
    return 0;
}
