#pragma once
// The root of the class-library layer: a polymorphic base whose only service is the virtual
// destructor, through which owners delete what they hold.

class CObject {
public:
    CObject() = default;
    virtual ~CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
};
