# -*- coding: utf-8 -*-
# Copyright: netprefs contributors
# MIT License (see LICENSE)
"""Runs the netprefs command line on the managed host for the modules.

The modules keep no model of the preferences of their own: every read is a
``netprefs --json`` command, every check of a value is the command itself
with ``-n`` (dry run), and every change is the command without it.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# netprefs' exit statuses, as its manual lists them.
EXIT_STATUSES = {
    1: 'failure',
    2: 'usage',
    3: 'busy',
    4: 'denied',
    5: 'damaged',
    10: 'not_found',
}
EXIT_NOT_FOUND = 10

COMMON_ARGUMENT_SPEC = dict(
    netprefs_path=dict(type='path'),
    root=dict(type='path'),
)


class NetprefsFailure(Exception):
    """A netprefs command that exited with a status other than 0."""

    def __init__(self, args, rc, stderr):
        self.args_ = args
        self.rc = rc
        self.stderr = stderr
        lines = [line for line in stderr.splitlines() if line.strip()]
        # netprefs says what went wrong on its last line; notes come before it
        self.message = lines[-1] if lines else 'netprefs exited with status %d' % rc
        super(NetprefsFailure, self).__init__(self.message)

    def result(self):
        return dict(msg=self.message, rc=self.rc, status=EXIT_STATUSES.get(self.rc, 'failure'),
                    stderr=self.stderr, cmd=self.args_)


class Netprefs(object):
    """The netprefs program of the managed host, pointed at one root."""

    def __init__(self, module):
        self.module = module
        params = module.params
        path = params.get('netprefs_path')
        if path:
            if not (os.path.isfile(path) and os.access(path, os.X_OK)):
                module.fail_json(msg='netprefs is not installed on this host: %s is not an executable file' % path,
                                 rc=None, status='missing')
            self.path = path
        else:
            self.path = module.get_bin_path('netprefs', required=False)
            if not self.path:
                module.fail_json(msg='netprefs is not installed on this host: no netprefs program in PATH '
                                     '(install the netprefs package, or give netprefs_path)',
                                 rc=None, status='missing')
        self.root = params.get('root')
        self.commands = []       # every command run, for the result
        self.saving = []         # the commands that saved something

    def base(self):
        args = [self.path]
        if self.root:
            args += ['--root', self.root]
        return args

    def run(self, args, json_output=True, dry_run=False, secret=None, saves=False, check=True):
        """Runs netprefs ARGS; returns (rc, parsed JSON or stdout text, stderr).

        secret: a password handed over standard input (--password-stdin), never
        on the argument list. saves: the command changes the preferences (kept
        in the result's list of saving commands)."""
        full = self.base()
        if json_output:
            full.append('--json')
        if dry_run:
            full.append('--dry-run')
        full += list(args)
        data = None
        if secret is not None:
            data = secret + '\n'
        rc, out, err = self.module.run_command(full, data=data, binary_data=False, encoding='utf-8',
                                               environ_update=dict(LC_ALL='C.UTF-8'))
        shown = full[1:]
        self.commands.append(' '.join(shown))
        if saves and not dry_run and rc == 0:
            self.saving.append(' '.join(shown))
        if rc != 0 and check:
            raise NetprefsFailure(shown, rc, err)
        value = out
        if json_output and rc == 0:
            text = out.strip()
            value = json.loads(text) if text else None
        return rc, value, err

    def json(self, *args, **kwargs):
        return self.run(list(args), **kwargs)[1]

    def fail(self, failure, **extra):
        result = failure.result()
        result.update(extra)
        result['commands'] = self.commands
        self.module.fail_json(**result)


def masked(value):
    """The value with every password key's value hidden, for diffs and results."""
    if isinstance(value, dict):
        return dict((k, '********' if 'Password' in k and k != 'AuthPasswordEncryption' and v is not None
                     else masked(v)) for k, v in value.items())
    if isinstance(value, list):
        return [masked(v) for v in value]
    return value
