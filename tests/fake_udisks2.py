'''A UDisks2 service for the tests, loaded by dbusmock as a template.

The test adds and removes objects through Add(json) and Remove(path) on the mock interface,
both announced with InterfacesAdded and InterfacesRemoved. Filesystem.Unmount, Block.OpenForRestore,
Block.OpenForBackup, Block.OpenDevice, Drive.PowerOff and Drive.Eject append a line to the log file named by the "log" parameter; the opens
hand out a descriptor of the object's "file". Fail(method, error) makes a method refuse with
that D-Bus error and message from then on.
'''

import json
import os

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

PREFIX = 'org.freedesktop.UDisks2.'

# The D-Bus type of each property the tests set.
TYPES = {
    'Device': 'ay', 'PreferredDevice': 'ay', 'Symlinks': 'aay', 'MountPoints': 'aay',
    'Size': 't', 'DeviceNumber': 't', 'Drive': 'o', 'Table': 'o', 'Number': 'u',
    'HintSystem': 'b', 'HintIgnore': 'b', 'Removable': 'b', 'MediaRemovable': 'b',
    'MediaAvailable': 'b', 'Optical': 'b', 'IdLabel': 's', 'ConnectionBus': 's',
    'MediaCompatibility': 'as', 'CryptoBackingDevice': 'o',
    'Vendor': 's', 'Model': 's', 'CanPowerOff': 'b', 'Ejectable': 'b',
}

state = {'log': None, 'fail': {}, 'files': {}}


def load(mock, parameters):
    state['log'] = parameters.get('log')


def _bytes(text):
    return dbus.Array([dbus.Byte(b) for b in text.encode('utf-8', 'surrogateescape') + b'\0'],
                      signature='y')


def _typed(name, value):
    kind = TYPES[name]
    if kind == 'ay':
        return _bytes(value)
    if kind == 'aay':
        return dbus.Array([_bytes(v) for v in value], signature='ay')
    if kind == 'as':
        return dbus.Array(value, signature='s')
    if kind == 't':
        return dbus.UInt64(value)
    if kind == 'u':
        return dbus.UInt32(value)
    if kind == 'o':
        return dbus.ObjectPath(value)
    if kind == 'b':
        return dbus.Boolean(value)
    return dbus.String(value)


def _log(line):
    if state['log']:
        with open(state['log'], 'a', encoding='utf-8') as log:
            log.write(line + '\n')


def _refuse(method):
    refusal = state['fail'].get(method)
    if refusal:
        raise dbus.exceptions.DBusException(refusal[1], name=refusal[0])


def _asks(options):
    return 'asks' if not options.get('auth.no_user_interaction', True) else 'silent'


def _unmount(self, options):
    _log(f'Unmount {self.path} {_asks(options)}')
    _refuse('Unmount')
    self.props[PREFIX + 'Filesystem']['MountPoints'] = dbus.Array([], signature='ay')


def _opener(method, flags):
    def open_device(self, options):
        _log(f'{method} {self.path} {_asks(options)}')
        _refuse(method)
        fd = os.open(state['files'][self.path], flags)
        try:
            return dbus.types.UnixFd(fd)
        finally:
            os.close(fd)
    return open_device


def _drive_call(method):
    def call(self, options):
        _log(f'{method} {self.path} {_asks(options)}')
        _refuse(method)
    return call


def _device_opener(self, mode, options):
    _log(f'OpenDevice {self.path} {mode} {_asks(options)}')
    _refuse('OpenDevice')
    fd = os.open(state['files'][self.path], os.O_RDWR if mode == 'rw' else os.O_RDONLY)
    try:
        return dbus.types.UnixFd(fd)
    finally:
        os.close(fd)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='o')
def Add(self, description):
    '''Adds {"path": ..., "interfaces": {"Block": {...}, ...}, "file": ...} and announces it.'''
    wanted = json.loads(description)
    path = MAIN_OBJ + '/' + wanted['path']
    interfaces = wanted['interfaces']
    first = next(iter(interfaces))
    self.AddObject(path, PREFIX + first, {}, [])
    obj = mockobject.objects[path]
    for name, properties in interfaces.items():
        obj.AddProperties(PREFIX + name, dbus.Dictionary(
            {k: _typed(k, v) for k, v in properties.items()}, signature='sv'))
    if 'Filesystem' in interfaces:
        obj.AddMethods(PREFIX + 'Filesystem', [('Unmount', 'a{sv}', '', _unmount)])
    if 'Drive' in interfaces:
        obj.AddMethods(PREFIX + 'Drive', [
            ('PowerOff', 'a{sv}', '', _drive_call('PowerOff')),
            ('Eject', 'a{sv}', '', _drive_call('Eject')),
        ])
    if 'Block' in interfaces:
        obj.AddMethods(PREFIX + 'Block', [
            ('OpenForRestore', 'a{sv}', 'h', _opener('OpenForRestore', os.O_WRONLY)),
            ('OpenForBackup', 'a{sv}', 'h', _opener('OpenForBackup', os.O_RDONLY)),
            ('OpenDevice', 'sa{sv}', 'h', _device_opener),
        ])
    if 'file' in wanted:
        state['files'][path] = wanted['file']
    self.object_manager_emit_added(path)
    return path


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Remove(self, path):
    '''Announces that the object at MAIN_OBJ/path goes, and removes it.'''
    path = MAIN_OBJ + '/' + path
    self.object_manager_emit_removed(path)
    self.RemoveObject(path)


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def Fail(self, method, error, message):
    '''From now on `method` refuses with the D-Bus error `error` saying `message`.'''
    state['fail'][method] = (error, message)
