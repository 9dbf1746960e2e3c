#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: netprefs contributors
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: location_info
short_description: The network locations of netprefs, the current one, its services and what is live
version_added: "0.1.0"
description:
  - Reads the locations, the current location, the services of each location, the engine and the live state of
    the current location's services, all through C(netprefs --json) on the managed host. Changes nothing.
options:
  services:
    description: Also list each location's services (one C(netprefs service list) per location).
    type: bool
    default: true
extends_documentation_fragment:
  - netprefs.netprefs.netprefs
attributes:
  check_mode:
    description: Reads only, the same in check mode.
    support: full
  diff_mode:
    description: Changes nothing, so there is nothing to show.
    support: none
author:
  - netprefs contributors (@netprefs)
'''

EXAMPLES = r'''
- name: What every laptop has
  netprefs.netprefs.location_info:
  register: netprefs

- name: The current location's name
  ansible.builtin.debug:
    msg: "{{ netprefs.current.name }}"
'''

RETURN = r'''
locations:
  description: Every location (C(id), C(name), C(current), C(serviceCount)), with C(services) unless O(services=false).
  returned: always
  type: list
  elements: dict
current:
  description: The current location (C(id), C(name)), or null when there is none.
  returned: always
  type: dict
status:
  description: C(netprefs status --json) of the current location, the live state of its services; null without one.
  returned: always
  type: dict
engine:
  description: C(name), the engine netprefs applies through; C(state), what netprefs status reports of it
    (C(running), C(not running), C(not answering); null where netprefs did not ask it, as for a root of its own);
    and C(running), from that state, else from systemctl (null when neither can tell).
  returned: always
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.netprefs.netprefs.plugins.module_utils.netprefs import (
    COMMON_ARGUMENT_SPEC, EXIT_NOT_FOUND, Netprefs, NetprefsFailure)


def engine(module, status):
    # netprefs' own word when it asked the engine (it asks only where the root is the machine's)
    state = status.get('engine') if status else None
    if state is not None:
        return dict(name='systemd-networkd', running={'running': True, 'not running': False}.get(state), state=state)
    systemctl = module.get_bin_path('systemctl', required=False)
    running = None
    if systemctl:
        rc, out, err = module.run_command([systemctl, 'is-active', 'systemd-networkd.service'])
        state = out.strip()
        running = state == 'active' if state else None
    return dict(name='systemd-networkd', running=running, state=None)


def main():
    argument_spec = dict(services=dict(type='bool', default=True))
    argument_spec.update(COMMON_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    np = Netprefs(module)
    try:
        locations = np.json('location', 'list')
        if module.params['services']:
            for location in locations:
                location['services'] = np.json('service', 'list', '-l', 'id:' + location['id'])
        rc, current, err = np.run(['location', 'current'], check=False)
        if rc not in (0, EXIT_NOT_FOUND):
            raise NetprefsFailure(['location', 'current'], rc, err)
        status = np.json('status') if rc == 0 else None
    except NetprefsFailure as failure:
        np.fail(failure)
    module.exit_json(changed=False, locations=locations, current=current if rc == 0 else None, status=status,
                     engine=engine(module, status))


if __name__ == '__main__':
    main()
