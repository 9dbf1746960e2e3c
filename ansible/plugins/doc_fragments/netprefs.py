# -*- coding: utf-8 -*-
# Copyright: netprefs contributors
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  netprefs_path:
    description:
      - The netprefs program on the managed host. Default, C(netprefs) found in the PATH.
      - A host without it fails the task with a message that says so.
    type: path
  root:
    description:
      - The root folder netprefs works under (C(netprefs --root)); default, the environment's C(NETPREFS_ROOT), else
        C(/).
    type: path
requirements:
  - netprefs on the managed host
'''
