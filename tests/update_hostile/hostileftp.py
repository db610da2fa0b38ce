"""A misbehaving FTP server for the update tests, on 127.0.0.1, standard library only.

Prints "PORT <n>" once it accepts connections, "LOGIN" for every login it accepts,
"HOSTILE" each time a connection starts to misbehave, so that tests can act while it lasts, and
"CLOSED" when a client closes its control connection.

Commands on standard input, one a line:
  good <port>   the server has recovered: every open connection is dropped, and every new one
                is relayed to the FTP server on 127.0.0.1:<port>; answers "GOOD"
The server ends when its standard input ends.

--mode, what the server does wrong:
  endless-listing     a directory listing that never ends, as fast as the client reads
  trickle-listing     a directory listing that never ends, one line every 50 ms
  endless-file        the version file never ends, as fast as the client reads
  trickle-file        the version file never ends, 64 bytes every 50 ms
  garbage-greeting    random bytes instead of a greeting, without end
  garbage-burst       4 KiB of random bytes instead of a greeting, then silence
  malformed-replies   a good greeting, then replies that only look like status lines
                      ("2300", "23O", "230" alone, full-width digits, ...)
  endless-reply       a greeting line that never ends
  bad-passive         passive-mode replies that name no usable address
  garbage-listing     a listing of random bytes (it does end)
  silent              accepts connections and never says anything
  silent-after-login  logs in and answers what a login asks (FEAT, PWD), then never again
  ignores-quit        behaves, except that it never answers QUIT and keeps the connection
  never-accepts       a full listen queue: the system leaves every handshake unanswered, as
                      with a host that drops the packets ("HOSTILE" for every attempt seen in
                      /proc/net/tcp)
Listings hold one plain file, gx.ini, whatever directory is asked for; a download of a file
that is not endless gets a small version file.
"""
import argparse
import os
import socket
import socketserver
import sys
import threading
import time

MODES = ('endless-listing', 'trickle-listing', 'endless-file', 'trickle-file',
         'garbage-greeting', 'garbage-burst', 'malformed-replies', 'endless-reply',
         'bad-passive', 'garbage-listing', 'silent', 'silent-after-login', 'ignores-quit',
         'never-accepts')

# [更新内容] 版本号=9, in GB18030.
VERSION_FILE = b'[\xb8\xfc\xd0\xc2\xc4\xda\xc8\xdd]\r\n\xb0\xe6\xb1\xbe\xba\xc5=9\r\n'
LISTING_LINE = b'-rw-r--r--   1 ftp      ftp            %d Jan 01 12:00 %s\r\n'
MALFORMED = (b'2300 logged in\r\n', b'23O logged in\r\n', b'230\r\n', b'-230 logged in\r\n',
             b'\x00\x00\x00 \r\n', b'999999999999 what\r\n',
             '\uff12\uff13\uff10 ok\r\n'.encode('utf-8'))  # full-width 230
# Random bytes without digits, so that no line of them can pass for a status line by chance.
NO_DIGITS = bytes.maketrans(b'0123456789', b'abcdefghij')


def garbage(size):
    return os.urandom(size).translate(NO_DIGITS)


state_lock = threading.Lock()
open_sockets = set()
good_port = None
output_lock = threading.Lock()


def say(text):
    with output_lock:
        print(text, flush=True)


def track(sock):
    with state_lock:
        open_sockets.add(sock)


def untrack(sock):
    with state_lock:
        open_sockets.discard(sock)
    try:
        sock.close()
    except OSError:
        pass


def recovered():
    with state_lock:
        return good_port is not None


def hold():
    """Keeps a connection open without a word until the server recovers or ends."""
    while not recovered():
        time.sleep(0.05)


class Dropped(Exception):
    """The client went, or the server recovered and dropped the connection."""


class Session:
    def __init__(self, control, mode):
        self.control = control
        self.mode = mode
        self.passive = None
        self.reader = control.makefile('rb')

    def send(self, data):
        if recovered():
            raise Dropped()
        try:
            self.control.sendall(data)
        except OSError:
            raise Dropped()

    def reply(self, line):
        self.send(line.encode('utf-8') + b'\r\n')

    def read_command(self):
        try:
            line = self.reader.readline(4096)
        except OSError:
            raise Dropped()
        if not line:
            say('CLOSED')
            raise Dropped()
        text = line.decode('utf-8', 'replace').strip()
        verb, _, argument = text.partition(' ')
        return verb.upper(), argument

    def open_passive(self):
        if self.passive:
            untrack(self.passive)
        self.passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.passive.bind(('127.0.0.1', 0))
        self.passive.listen(1)
        self.passive.settimeout(10)
        track(self.passive)
        return self.passive.getsockname()[1]

    def accept_data(self):
        if not self.passive:
            self.reply('425 Use PASV or EPSV first')
            return None
        try:
            data, _ = self.passive.accept()
        except OSError:
            self.reply('425 No data connection')
            return None
        finally:
            untrack(self.passive)
            self.passive = None
        track(data)
        return data

    def send_data(self, payload_chunks, trickle):
        """Sends the chunks over a data connection; the chunks may never end."""
        data = self.accept_data()
        if data is None:
            return
        self.reply('150 Here it comes')
        try:
            for chunk in payload_chunks:
                if recovered():
                    raise Dropped()
                data.sendall(chunk)
                if trickle:
                    time.sleep(0.05)
        except OSError:
            untrack(data)
            self.reply('426 Transfer aborted')
            return
        untrack(data)
        self.reply('226 Done')

    # --- what the listings and files hold -----------------------------------------------

    def listing(self):
        if self.mode in ('endless-listing', 'trickle-listing'):
            say('HOSTILE')

            def endless():
                n = 0
                while True:
                    n += 1
                    yield LISTING_LINE % (10, b'file%08d.txt' % n)
            return endless(), self.mode == 'trickle-listing'
        if self.mode == 'garbage-listing':
            say('HOSTILE')
            return iter([os.urandom(64 * 1024)]), False
        return iter([LISTING_LINE % (len(VERSION_FILE), b'gx.ini')]), False

    def file(self):
        if self.mode in ('endless-file', 'trickle-file'):
            say('HOSTILE')

            def endless():
                yield VERSION_FILE + b';'
                while True:
                    yield b'x' * (64 if self.mode == 'trickle-file' else 64 * 1024)
            return endless(), self.mode == 'trickle-file'
        return iter([VERSION_FILE]), False

    # --- the dialogue ---------------------------------------------------------------------

    def greet(self):
        if self.mode == 'silent':
            say('HOSTILE')
            hold()
            raise Dropped()
        if self.mode == 'garbage-greeting':
            say('HOSTILE')
            while True:
                self.send(garbage(4096))
        if self.mode == 'garbage-burst':
            say('HOSTILE')
            self.send(garbage(4096))
            hold()
            raise Dropped()
        if self.mode == 'endless-reply':
            say('HOSTILE')
            self.send(b'220 ')
            while True:
                self.send(b'welcome ' * 512)
        self.reply('220 Update server ready')

    def answer(self, verb, argument):
        logged_in = getattr(self, 'logged_in', False)
        if self.mode == 'malformed-replies' and verb != 'USER':
            say('HOSTILE')
            self.send(b''.join(MALFORMED))
            return
        if self.mode == 'silent-after-login' and logged_in and verb not in ('FEAT', 'PWD'):
            say('HOSTILE')
            hold()
            raise Dropped()
        if verb == 'USER':
            self.reply('331 Password please')
        elif verb == 'PASS':
            self.logged_in = True
            say('LOGIN')
            self.reply('230 Logged in')
        elif verb == 'FEAT':
            self.send(b'211-Features:\r\n SIZE\r\n UTF8\r\n211 End\r\n')
        elif verb == 'PWD':
            self.reply('257 "/" is the current directory')
        elif verb in ('TYPE', 'MODE', 'STRU', 'OPTS', 'NOOP', 'CWD'):
            self.reply('200 OK')
        elif verb == 'EPSV':
            if self.mode == 'bad-passive':
                say('HOSTILE')
                self.reply('229 Entering Extended Passive Mode (|||99999x|)')
            else:
                self.reply('229 Entering Extended Passive Mode (|||%d|)' % self.open_passive())
        elif verb == 'PASV':
            if self.mode == 'bad-passive':
                say('HOSTILE')
                self.reply('227 Entering Passive Mode (300,-1,0,1,999,999)')
            else:
                port = self.open_passive()
                self.reply('227 Entering Passive Mode (127,0,0,1,%d,%d)' % (port >> 8, port & 255))
        elif verb in ('LIST', 'NLST', 'MLSD'):
            chunks, trickle = self.listing()
            self.send_data(chunks, trickle)
        elif verb == 'RETR':
            chunks, trickle = self.file()
            self.send_data(chunks, trickle)
        elif verb == 'SIZE':
            if self.mode in ('endless-file', 'trickle-file'):
                self.reply('502 Not implemented')  # an endless file has no size
            else:
                self.reply('213 %d' % len(VERSION_FILE))
        elif verb == 'QUIT':
            if self.mode == 'ignores-quit':
                say('HOSTILE')
                hold()
            else:
                self.reply('221 Bye')
            raise Dropped()
        else:
            self.reply('502 Not implemented')

    def run(self):
        self.greet()
        while True:
            verb, argument = self.read_command()
            self.answer(verb, argument)


def relay(client, port):
    """Passes bytes both ways between the client and the good server."""
    try:
        upstream = socket.create_connection(('127.0.0.1', port), timeout=10)
    except OSError:
        return
    upstream.settimeout(None)
    track(upstream)

    def pump(source, target):
        try:
            while True:
                chunk = source.recv(65536)
                if not chunk:
                    break
                target.sendall(chunk)
        except OSError:
            pass
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    other = threading.Thread(target=pump, args=(upstream, client), daemon=True)
    other.start()
    pump(client, upstream)
    other.join()
    untrack(upstream)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        track(sock)
        try:
            with state_lock:
                port = good_port
            if port is not None:
                relay(sock, port)
            else:
                Session(sock, self.server.mode).run()
        except Dropped:
            pass
        finally:
            untrack(sock)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class Blocked:
    """Fills the listen queue of a server that does not accept yet, so that the system drops
    the handshakes of clients; reports every client that tries."""

    def __init__(self, port):
        self.port = port
        self.fillers = []
        for _ in range(3):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            try:
                filler.connect(('127.0.0.1', port))
            except BlockingIOError:
                pass
            self.fillers.append(filler)
        self.known = {f.getsockname()[1] for f in self.fillers}
        self.stopped = threading.Event()
        threading.Thread(target=self.watch, daemon=True).start()

    def attempts(self):
        """Local ports of the connections to this port still waiting for their handshake."""
        target = '0100007F:%04X' % self.port
        found = set()
        try:
            with open('/proc/net/tcp') as table:
                for line in table.readlines()[1:]:
                    fields = line.split()
                    if fields[2] == target and fields[3] == '02':  # SYN_SENT
                        found.add(int(fields[1].split(':')[1], 16))
        except OSError:
            pass
        return found

    def watch(self):
        while not self.stopped.wait(0.02):
            for port in self.attempts() - self.known:
                self.known.add(port)
                say('HOSTILE')

    def release(self):
        self.stopped.set()
        for filler in self.fillers:
            filler.close()


blocked = None
server = None


def recover(port):
    global good_port
    with state_lock:
        good_port = port
        dropped = list(open_sockets)
    for sock in dropped:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    if blocked:
        blocked.release()
        threading.Thread(target=server.serve_forever, daemon=True).start()
    say('GOOD')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--mode', required=True, choices=MODES)
    args = parser.parse_args()

    global server, blocked
    if args.mode == 'never-accepts':
        Server.request_queue_size = 0
    server = Server(('127.0.0.1', 0), Handler)
    server.mode = args.mode
    if args.mode == 'never-accepts':
        blocked = Blocked(server.server_address[1])
    else:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    say('PORT %d' % server.server_address[1])

    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == 'good':
            recover(int(words[1]))
    return 0  # the serving threads end with the program


if __name__ == '__main__':
    sys.exit(main())
