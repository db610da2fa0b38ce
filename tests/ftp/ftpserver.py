"""FTP server for the FTP client tests: serves a folder on 127.0.0.1 on a free port.

Prints "PORT <n>" once it accepts connections, then serves until it is killed.

  --root DIR          the folder served (read and write)
  --user NAME --password PW   an account (may be given with --anonymous too)
  --anonymous         anonymous login, read only
  --no-mlsd           a server without MLSD/MLST: clients must read LIST output
  --encoding gbk      paths, names and replies in GBK instead of UTF-8
  --stall             every download sends its first bytes and then nothing more; the
                      server prints "STALLED" when it stops sending
  --stall-files       like --stall, but for file downloads only: listings go through
  --log-logins        prints "LOGIN <user>" for every accepted login
"""
import argparse
import logging
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter('ignore', DeprecationWarning)
    import asynchat

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler, proto_cmds
from pyftpdlib.servers import FTPServer


class StallingDTPHandler(ThrottledDTPHandler):
    """Sends one small chunk, then sleeps for an hour with the data connection open."""

    write_limit = 64  # small chunks: the first one is all the client gets
    files_only = False  # True: listings (no file object) are sent in full

    def _throttle_bandwidth(self, len_chunk, max_speed):
        if self.files_only and self.file_obj is None:
            return
        print('STALLED', flush=True)  # tests wait for this before they act on the stall
        self.del_channel()
        self._cancel_throttler()
        self._throttler = self.ioloop.call_later(3600, lambda: None, _errback=self.handle_error)


def gbk_handler():
    """A handler that speaks GBK on the wire (files stay UTF-8 on disk)."""

    class GbkFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            for line in super().format_list(basedir, listing, ignore_err):
                yield line.decode('utf8').encode('gbk', 'replace')

        def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
            for line in super().format_mlsx(basedir, listing, perms, facts, ignore_err):
                yield line.decode('utf8').encode('gbk', 'replace')

    class GbkHandler(FTPHandler):
        abstracted_fs = GbkFS

        def decode(self, data):
            return data.decode('gbk', self.unicode_errors)

        def push(self, s):
            asynchat.async_chat.push(self, s.encode('gbk', 'replace'))

    return GbkHandler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--user')
    parser.add_argument('--password', default='')
    parser.add_argument('--anonymous', action='store_true')
    parser.add_argument('--no-mlsd', action='store_true')
    parser.add_argument('--encoding', choices=['utf8', 'gbk'], default='utf8')
    parser.add_argument('--stall', action='store_true')
    parser.add_argument('--stall-files', action='store_true')
    parser.add_argument('--log-logins', action='store_true')
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING, format='ftpserver: %(message)s')

    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, args.root, perm='elradfmwMT')
    if args.anonymous:
        authorizer.add_anonymous(args.root)  # read only

    handler = gbk_handler() if args.encoding == 'gbk' else FTPHandler
    # No pause after a refused login: the tests try wrong passwords on purpose.
    attributes = {'authorizer': authorizer, 'banner': 'test server ready', 'auth_failed_timeout': 0}
    if args.no_mlsd:
        attributes['proto_cmds'] = {k: v for k, v in proto_cmds.items()
                                    if k not in ('MLSD', 'MLST')}
    if args.stall:
        attributes['dtp_handler'] = StallingDTPHandler
    if args.stall_files:
        attributes['dtp_handler'] = type('FileStallingDTPHandler', (StallingDTPHandler,),
                                         {'files_only': True})
    if args.log_logins:
        def on_login(self, username):
            print('LOGIN %s' % username, flush=True)
        attributes['on_login'] = on_login
    handler = type('TestHandler', (handler,), attributes)

    # Port 0: the system picks a free port, which the test reads from the first line.
    server = FTPServer(('127.0.0.1', 0), handler)
    print('PORT %d' % server.address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
