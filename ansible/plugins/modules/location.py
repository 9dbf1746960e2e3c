#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: netprefs contributors
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: location
short_description: Declare a netprefs network location, and switch to it with a try
version_added: "0.1.0"
description:
  - Makes a network location of netprefs exist with the services, entity keys and service order given, removes it,
    or makes it the current location.
  - Every read and change is a C(netprefs) command run on the managed host (C(--json), C(-n) in check mode); the
    module keeps no model of the preferences of its own.
  - Idempotent. A change is checked with C(netprefs -n) before anything is saved; when a command fails after others
    saved, the preferences exported before the first of them are imported back, so a failed task leaves them as it
    found them.
  - With O(try_seconds), the switch runs as C(netprefs location switch NAME --try SECONDS) in a session of its own
    on the host; the task then reconnects to the host and runs C(netprefs confirm). A host that Ansible cannot reach
    any more is never confirmed and puts its previous location back by itself when the seconds run out.
options:
  name:
    description: The location's name.
    type: str
    required: true
  state:
    description:
      - V(present) the location exists as declared; V(current) it also is the current location; V(absent) no
        location has the name (the current location cannot be removed).
    type: str
    choices: [present, absent, current]
    default: present
  services:
    description:
      - Services of the location, matched by name. A service the location lacks is added for O(services[].port).
      - Services not listed stay as they are unless O(purge_services) is set.
    type: list
    elements: dict
    default: []
    suboptions:
      name:
        description: The service's name.
        type: str
        required: true
      port:
        description: The port (device such as V(en0), or port name) a missing service is added for.
        type: str
        aliases: [device]
      active:
        description: Whether the service is active (C(netprefs service enable) or C(disable)).
        type: bool
      entities:
        description:
          - "Entity keys by protocol, as C(netprefs entity set) takes them, for example
            C({IPv4: {ConfigMethod: Manual, Addresses: 10.0.0.5, SubnetMasks: 255.255.255.0}})."
          - A text value is given as C(KEY=VALUE) (stored as the key's type); any other value (list, number,
            boolean, mapping, null) as C(KEY:=JSON); null removes the key. Keys not given stay.
        type: dict
        default: {}
      password:
        description: The password of the service's PPP entity, handed to netprefs on standard input.
        type: str
  order:
    description: Service names that come first in the location's order, in this order; the others follow.
    type: list
    elements: str
  purge_services:
    description: Remove the location's services that O(services) does not name.
    type: bool
    default: false
  try_seconds:
    description:
      - With O(state=current), switch on trial for this many seconds (1 to the command line's limit), confirmed
        once Ansible reaches the host again. Changes to the values of a location that is current already apply at
        once, without a try.
    type: int
  try_confirm:
    description:
      - Whether this task confirms its try. V(false) leaves it pending, to be kept by a later task with
        O(confirm=true) before the seconds run out.
    type: bool
    default: true
  confirm:
    description:
      - Keep a pending try of this location (C(netprefs confirm)); the other options but O(name), O(root) and
        O(netprefs_path) are not looked at. Fails when the try ended and another location came back.
    type: bool
    default: false
extends_documentation_fragment:
  - netprefs.netprefs.netprefs
attributes:
  check_mode:
    description: Runs every command with C(-n) (dry run) and saves nothing.
    support: full
    details: Values the machine cannot take (an address that does not parse) are found only by the real run.
  diff_mode:
    description: Shows the location before and after, its services and the entities of the services named.
    support: full
author:
  - netprefs contributors (@netprefs)
'''

EXAMPLES = r'''
- name: The office location, on trial for a minute
  netprefs.netprefs.location:
    name: Office
    state: current
    try_seconds: 60
    services:
      - name: Built-in Ethernet
        port: en0
        entities:
          IPv4: {ConfigMethod: Manual, Addresses: 10.20.0.15, SubnetMasks: 255.255.255.0, Router: 10.20.0.1}
          DNS: {ServerAddresses: [10.20.0.53]}
    order: [Built-in Ethernet]

- name: A mobile location with its password
  netprefs.netprefs.location:
    name: Travel
    services:
      - name: ZALTOR Mobile
        port: ZALTORMobile-Modem
        entities:
          PPP: {AuthName: mobile, CommRemoteAddress: '*99#'}
        password: "{{ vault_mobile_password }}"
'''

RETURN = r'''
id:
  description: The location's ID (absent when it was removed or would be made).
  returned: when the location exists
  type: str
commands:
  description: The netprefs commands run, reads and dry runs included.
  returned: always
  type: list
  elements: str
saving_commands:
  description: The netprefs commands that saved something.
  returned: always
  type: list
  elements: str
try:
  description: V(pending) when a try waits for its confirmation, V(confirmed) when it was kept.
  returned: when a try was started or confirmed
  type: str
try_pid:
  description: The process on the host that waits for the confirmation.
  returned: when a try is left pending (O(try_confirm=false))
  type: int
try_log:
  description: The file on the host that the waiting process writes its messages to (removed once confirmed).
  returned: when a try is left pending (O(try_confirm=false))
  type: str
'''

import json
import os
import subprocess
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.netprefs.netprefs.plugins.module_utils.netprefs import (
    COMMON_ARGUMENT_SPEC, EXIT_NOT_FOUND, Netprefs, NetprefsFailure, masked)

HIDDEN_RECORD_KEYS = ('id', 'storedID', 'live')


class Refused(Exception):
    """What the task asks for cannot be made; the message says why."""


def assignments(keys):
    out = []
    for key, value in keys.items():
        if isinstance(value, str):
            out.append('%s=%s' % (key, value))
        else:
            out.append('%s:=%s' % (key, json.dumps(value, sort_keys=True)))
    return out


class Location(object):
    def __init__(self, module):
        self.module = module
        self.np = Netprefs(module)
        self.check = module.check_mode
        self.changed = False
        self.exported = None     # the preferences before the first saving command
        self.result = {}

    # ---- reading ----

    def find(self):
        name = self.module.params['name']
        found = [r for r in self.np.json('location', 'list') if r.get('name') == name]
        if len(found) > 1:
            raise Refused('several locations are named %s: %s' % (name, ', '.join(r['id'] for r in found)))
        return found[0] if found else None

    def show(self, set_id, wanted):
        shown = self.np.json('location', 'show', 'id:' + set_id)
        services = []
        for record in shown.get('services', []):
            service = dict((k, v) for k, v in record.items() if k not in HIDDEN_RECORD_KEYS)
            service['_id'] = record['id']
            if record.get('name') in wanted:
                service['entities'] = self.np.json('service', 'show', 'id:' + record['id'], '-l', 'id:' + set_id)['entities']
            services.append(service)
        return dict(name=shown.get('name'), current=shown.get('current', False), services=services)

    # ---- saving: the first saving command exports what a failure restores ----

    def save(self, args, secret=None):
        self.changed = True
        if self.check:
            return None
        if self.exported is None:
            self.exported = self.np.run(['export', '--show-secrets'], json_output=True)[1]
        return self.np.run(args, secret=secret, saves=True)[1]

    def restore(self):
        if self.exported is None:
            return 'nothing was saved'
        folder = tempfile.mkdtemp(prefix='netprefs-ansible-')
        path = os.path.join(folder, 'before.json')
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, 'w') as handle:
                json.dump(self.exported, handle)
            self.np.run(['import', path], json_output=False)
            return 'the preferences as they were before the task were imported back'
        except NetprefsFailure as failure:
            return 'putting the preferences back failed too: %s' % failure.message
        finally:
            if os.path.exists(path):
                os.unlink(path)
            os.rmdir(folder)

    # ---- the states ----

    def run(self):
        p = self.module.params
        if p['confirm']:
            return self.confirm()
        found = self.find()
        if p['state'] == 'absent':
            return self.absent(found)
        return self.present(found)

    def absent(self, found):
        before = None
        if found:
            before = self.show(found['id'], set())
            if self.check:
                self.np.run(['location', 'delete', 'id:' + found['id']], dry_run=True)
            self.save(['location', 'delete', 'id:' + found['id']])
        return self.finish(before, None)

    def present(self, found):
        p = self.module.params
        wanted = dict((s['name'], s) for s in p['services'])
        before = None
        if found:
            set_id = found['id']
            before = self.show(set_id, set(wanted))
            after = json.loads(json.dumps(before))
        elif self.check:
            set_id = None
            self.np.run(['location', 'add', p['name']], dry_run=True)
            self.changed = True
            after = dict(name=p['name'], current=False, services=[])
        else:
            set_id = self.save(['location', 'add', p['name']])['id']
            after = self.show(set_id, set(wanted))

        # every dry run before the first saving command: a refused value saves nothing
        planned = []
        for declared in p['services']:
            planned.append(self.plan_service(set_id, after, declared))
        for step in planned:
            for args, secret in step:
                self.save(args, secret)
        self.plan_purge_and_order(set_id, after, wanted)

        if p['state'] == 'current' and not after['current']:
            self.switch(set_id, after)
        if set_id and not self.check and self.changed:
            after = self.show(set_id, set(wanted))
        self.result['id'] = set_id
        return self.finish(before, after)

    def plan_service(self, set_id, view, wanted):
        """The saving commands one service needs; view becomes what they make."""
        loc = ['-l', 'id:' + set_id] if set_id else []
        matching = [s for s in view['services'] if s.get('name') == wanted['name']]
        if len(matching) > 1 and wanted.get('port'):
            # the ports of one device may share a name: the port tells them apart
            matching = [s for s in matching if s.get('device') == wanted['port']] or matching
        if len(matching) > 1:
            raise Refused('several services of %s are named %s: %s; give the port of the one meant' % (
                self.module.params['name'], wanted['name'], ', '.join(s['_id'] for s in matching)))
        steps = []
        entities = dict((proto, dict(keys or {})) for proto, keys in (wanted.get('entities') or {}).items())
        secret = wanted.get('password')
        if secret is not None:
            entities.setdefault('PPP', {})
        if not matching:
            if not wanted.get('port'):
                raise Refused('the location %s has no service %s, and no port is given to add it on' % (
                    self.module.params['name'], wanted['name']))
            if self.check or not set_id:
                if set_id:
                    self.np.run(['service', 'add', wanted['port']] + loc, dry_run=True)
                service = dict(name=wanted['name'], device=wanted['port'], _id=None,
                               entities=dict((proto, masked(keys)) for proto, keys in entities.items()))
                if wanted.get('active') is not None:
                    service['active'] = wanted['active']
                if secret is not None:
                    service['entities']['PPP']['AuthPassword'] = '********'
                view['services'].append(service)
                self.changed = True
                return []
            # added now: what follows needs its ID
            sid = self.save(['service', 'add', wanted['port']] + loc)['id']
            self.save(['service', 'rename', 'id:' + sid, wanted['name']] + loc)
            service = dict(name=wanted['name'], _id=sid, entities={})
            view['services'].append(service)
        else:
            service = matching[0]
        sid = service['_id']
        if wanted.get('active') is not None and service.get('active') != wanted['active']:
            steps.append((['service', 'enable' if wanted['active'] else 'disable', 'id:' + sid] + loc, None))
            service['active'] = wanted['active']
        for proto, keys in sorted(entities.items()):
            given = assignments(keys)
            args = ['entity', 'set', 'id:' + sid, proto] + given + loc
            if proto == 'PPP' and secret is not None:
                args.append('--password-stdin')
                # passwords compared as stored: shown to this process only, never returned
                predicted = self.np.json(*(args + ['--show-secrets']), dry_run=True, secret=secret)
                rc, stored, err = self.np.run(['entity', 'show', 'id:' + sid, proto, '--show-secrets'] + loc, check=False)
                if rc not in (0, EXIT_NOT_FOUND):
                    raise NetprefsFailure(['entity', 'show', 'id:' + sid, proto] + loc, rc, err)
                differs = predicted != (stored if rc == 0 else None)
                step_secret = secret
            else:
                predicted = self.np.json(*args, dry_run=True)
                differs = predicted != service['entities'].get(proto)
                step_secret = None
            if differs:
                steps.append((args, step_secret))
                service['entities'][proto] = masked(predicted)
        return steps

    def plan_purge_and_order(self, set_id, view, wanted):
        p = self.module.params
        loc = ['-l', 'id:' + set_id] if set_id else []
        if p['purge_services']:
            for service in list(view['services']):
                if service.get('name') not in wanted:
                    if service['_id'] and self.check:
                        self.np.run(['service', 'delete', 'id:' + service['_id']] + loc, dry_run=True)
                    self.save(['service', 'delete', 'id:' + service['_id']] + loc)
                    view['services'].remove(service)
        order = p['order']
        if not order:
            return
        names = [s.get('name') for s in view['services']]
        if names[:len(order)] == list(order):
            return
        by_name = dict((s.get('name'), s) for s in view['services'])
        missing = [n for n in order if n not in by_name]
        if missing:
            raise Refused('order names services the location %s does not have: %s' % (p['name'], ', '.join(missing)))
        first = [by_name[n] for n in order]
        view['services'] = first + [s for s in view['services'] if s not in first]
        if all(s['_id'] for s in first):
            if self.check:
                self.np.run(['service', 'order'] + ['id:' + s['_id'] for s in first] + loc, dry_run=True)
            self.save(['service', 'order'] + ['id:' + s['_id'] for s in first] + loc)
        else:
            self.changed = True

    def switch(self, set_id, view):
        seconds = self.module.params['try_seconds']
        view['current'] = True
        self.changed = True
        if self.check:
            if set_id:
                self.np.run(['location', 'switch', 'id:' + set_id], dry_run=True)
            return
        if not seconds:
            self.save(['location', 'switch', 'id:' + set_id])
            return
        self.start_try(set_id, seconds)

    def start_try(self, set_id, seconds):
        """Starts the switch on trial in a session of its own, which outlives this
        module and the connection; returns once the location is current."""
        args = self.np.base() + ['location', 'switch', 'id:' + set_id, '--try', str(seconds)]
        fd, log = tempfile.mkstemp(prefix='netprefs-try-', suffix='.log')
        with os.fdopen(fd, 'w') as out:
            process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                       close_fds=True, start_new_session=True)
        self.np.commands.append(' '.join(args[1:]))
        deadline = time.time() + max(10, seconds)
        while time.time() < deadline:
            if process.poll() is not None:
                with open(log) as handle:
                    text = handle.read()
                os.unlink(log)
                raise NetprefsFailure(args[1:], process.returncode, text)
            rc, current, err = self.np.run(['location', 'current'], check=False)
            if rc == 0 and current and current.get('id') == set_id:
                self.np.saving.append(' '.join(args[1:]))
                self.result.update({'try': 'pending', 'try_pid': process.pid, 'try_log': log,
                                    'try_seconds': seconds})
                return
            time.sleep(0.05)
        raise NetprefsFailure(args[1:], 1, 'netprefs: the switch on trial did not make %s current within %d s '
                                           '(its output: %s)' % (self.module.params['name'], max(10, seconds), log))

    def confirm(self):
        rc, data, err = self.np.run(['confirm'], check=False)
        found = self.find()
        if rc == EXIT_NOT_FOUND and found and found.get('current'):
            self.result['id'] = found['id']
            return self.finish(None, None)
        if rc != 0:
            failure = NetprefsFailure(['confirm'], rc, err)
            if rc == EXIT_NOT_FOUND:
                failure.message = 'no try is pending and %s is not the current location: the try ended and ' \
                                  'the previous location came back' % self.module.params['name']
            raise failure
        self.changed = True
        self.result.update({'try': 'confirmed', 'id': found['id'] if found else None})
        return self.finish(None, None)

    def finish(self, before, after):
        result = dict(changed=self.changed, commands=self.np.commands, saving_commands=self.np.saving)
        result.update(self.result)
        if self.module._diff and (before is not None or after is not None):
            result['diff'] = dict(before=self.diffable(before), after=self.diffable(after))
        return result

    @staticmethod
    def diffable(view):
        if view is None:
            return {}
        services = [dict((k, v) for k, v in s.items() if k != '_id') for s in view['services']]
        return masked(dict(name=view['name'], current=view['current'], services=services))


def main():
    argument_spec = dict(
        name=dict(type='str', required=True),
        state=dict(type='str', default='present', choices=['present', 'absent', 'current']),
        services=dict(type='list', elements='dict', default=[], options=dict(
            name=dict(type='str', required=True),
            port=dict(type='str', aliases=['device']),
            active=dict(type='bool'),
            entities=dict(type='dict', default={}),
            password=dict(type='str', no_log=True),
        )),
        order=dict(type='list', elements='str'),
        purge_services=dict(type='bool', default=False),
        try_seconds=dict(type='int'),
        try_confirm=dict(type='bool', default=True),
        confirm=dict(type='bool', default=False),
    )
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    p = module.params
    if p['try_seconds'] is not None and p['state'] != 'current':
        module.fail_json(msg='try_seconds needs state=current')
    for wanted in p['services']:
        for proto, keys in (wanted.get('entities') or {}).items():
            if not isinstance(keys, dict):
                module.fail_json(msg='entities of %s: %s must map keys to values' % (wanted['name'], proto))
    location = Location(module)
    try:
        result = location.run()
    except NetprefsFailure as failure:
        restored = location.restore()
        location.np.fail(failure, restored=restored, changed=False)
    except Refused as refused:
        restored = location.restore()
        module.fail_json(msg=str(refused), restored=restored, changed=False, commands=location.np.commands)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
