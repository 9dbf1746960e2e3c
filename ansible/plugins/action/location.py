# -*- coding: utf-8 -*-
# Copyright: netprefs contributors
# MIT License (see LICENSE)
"""The location module, and the confirmation of its try.

A switch on trial is confirmed only by a second run of the module over a
connection made afresh after the switch: that Ansible reaches the host again
is the proof that the new location works. A host it cannot reach is never
confirmed, and puts its previous location back by itself.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import shlex

from ansible.errors import AnsibleConnectionFailure
from ansible.plugins.action import ActionBase
from ansible.utils.vars import merge_hash

MODULE = 'netprefs.netprefs.location'


class ActionModule(ActionBase):

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        result = merge_hash(result, self._execute_module(module_name=MODULE, module_args=args, task_vars=task_vars))
        if result.get('failed') or result.get('try') != 'pending' or not args.get('try_confirm', True):
            return result

        confirm_args = dict((k, args[k]) for k in ('name', 'root', 'netprefs_path') if k in args)
        confirm_args['confirm'] = True
        try:
            # a new connection, over the network as the new location made it
            if self._connection.transport != 'local':
                self._connection.reset()
            confirmed = self._execute_module(module_name=MODULE, module_args=confirm_args, task_vars=task_vars)
        except AnsibleConnectionFailure as error:
            result.update(failed=True, unreachable=True,
                          msg='the host could not be reached after the switch to %s, so the try was not confirmed: '
                              'the host puts its previous location back within %s s (%s)'
                              % (args.get('name'), args.get('try_seconds'), error))
            return result
        if confirmed.get('unreachable'):
            confirmed['msg'] = 'the host could not be reached after the switch, so the try was not confirmed: %s' \
                               % confirmed.get('msg')
            confirmed['changed'] = True
            return confirmed
        result['commands'] = result.get('commands', []) + confirmed.get('commands', [])
        if confirmed.get('failed'):
            result.update(failed=True, msg=confirmed.get('msg'), rc=confirmed.get('rc'), status=confirmed.get('status'))
            return result
        result['try'] = confirmed.get('try', 'confirmed')
        # the waiting process's output is kept only while nobody has confirmed
        log = result.pop('try_log', None)
        if log:
            self._low_level_execute_command('rm -f %s' % shlex.quote(log))
        result.pop('try_pid', None)
        return result
